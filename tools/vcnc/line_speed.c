// termios2 reports any rate, including those outside glibc's table
// (14400, 56000, 128000, 256000). <asm/termbits.h> clashes with <termios.h>,
// hence a C file of its own.
#include "line_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

int vcnc_line_speed(int fd, unsigned *baud, unsigned *bitsPerChar)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    unsigned data = 8;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        data = 5;
        break;
    case CS6:
        data = 6;
        break;
    case CS7:
        data = 7;
        break;
    default:
        data = 8;
        break;
    }
    *baud = t.c_ospeed;
    *bitsPerChar = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    return 0;
}
