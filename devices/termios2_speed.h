#pragma once
/* Line speeds outside the B* constants (14400, 56000, 128000, 256000 baud)
 * need termios2 with BOTHER. <asm/termbits.h> clashes with <termios.h>, so
 * these live in a C file of their own that includes only the former. */
#ifdef __cplusplus
extern "C" {
#endif

/* Sets `speed` baud as the output speed with BOTHER; the input speed bits
 * are cleared, which makes the input speed follow the output speed. Other
 * fields stay. 0 on success, -1 with errno. */
int kescomm_set_custom_speed(int fd, unsigned int speed);

/* The output speed the line has, in baud, as the driver reports it. */
int kescomm_get_speed(int fd, unsigned int *speed);

#ifdef __cplusplus
}
#endif
