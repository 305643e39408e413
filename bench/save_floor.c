/* save_floor.c - the floor of a store save: what any save that replaces the whole file
 * durably must do.
 *
 *     save_floor OLD DEST
 *
 * Reads OLD in 128 KiB blocks and writes each block to DEST.tmp, forces DEST.tmp to disk,
 * renames it over DEST and forces DEST's folder to disk; prints nothing. bench/run.py
 * builds it statically, so that its start-up costs what pellux's does, and times it beside
 * pellux's store, with DEST a copy of the store made before each run. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static char block[128 * 1024];
static char tmp[4096];
static char folder[4096];

static int fail(const char *what) {
    perror(what);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: save_floor OLD DEST\n", stderr);
        return 2;
    }
    const char *dest = argv[2];
    if ((size_t)snprintf(tmp, sizeof tmp, "%s.tmp", dest) >= sizeof tmp) return fail(dest);
    const char *slash = strrchr(dest, '/');
    if (slash) {
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - dest), dest);
    } else {
        strcpy(folder, ".");
    }
    int in = open(argv[1], O_RDONLY);
    if (in < 0) return fail(argv[1]);
    int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return fail(tmp);
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0) {
        if (write(out, block, (size_t)got) != got) return fail(tmp);
    }
    if (got < 0) return fail(argv[1]);
    close(in);
    if (fsync(out) != 0 || close(out) != 0) return fail(tmp);
    if (rename(tmp, dest) != 0) return fail(dest);
    int dir = open(folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) return fail(folder);
    return 0;
}
