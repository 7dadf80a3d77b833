/*
 * Reads and sets a tty's speed as a plain number through the termios2 ioctls.
 */
#include "devices/termios2_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int kescomm_set_custom_speed(int fd, unsigned int speed)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    /* BOTHER is a value inside CBAUD, so old bits left there would select another speed. */
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ospeed = speed;
    t.c_ispeed = speed;
    return ioctl(fd, TCSETS2, &t);
}

int kescomm_get_speed(int fd, unsigned int *speed)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    *speed = t.c_ospeed;
    return 0;
}
