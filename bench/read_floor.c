/* read_floor.c - the floor of a store lookup: what any reader of the whole file must do.
 *
 *     read_floor FILE
 *
 * Opens FILE, reads it to its end in 128 KiB blocks into one static buffer, and closes it;
 * prints nothing. bench/run.py builds it statically, so that its start-up costs what
 * pellux's does, and times it beside pellux's get. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char block[128 * 1024];

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: read_floor FILE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) {
    }
    if (got < 0 || close(fd) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
