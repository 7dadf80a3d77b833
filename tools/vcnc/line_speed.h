#pragma once
// The speed and character framing that the program on the other side set on
// the line. A pty carries bytes at memory speed whatever it is set to; the
// machine uses these to pace the line like the serial line it stands for.
#ifdef __cplusplus
extern "C" {
#endif

// Fills the line's bit rate (bits/s) and bits per character (start, data,
// parity and stop bits). Returns 0, or -1 with errno set.
int vcnc_line_speed(int fd, unsigned *baud, unsigned *bitsPerChar);

#ifdef __cplusplus
}
#endif
