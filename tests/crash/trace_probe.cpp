// trace_probe.cpp - makes each kind of file-system call that the recorder knows, in the
// folder named by its argument, so that a test can compare the record with what it did.
// Exit status 0 when every call succeeded.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2 || chdir(argv[1]) != 0) return 2;
    int ok = 1;
    int fd = open("a", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok &= write(fd, "hello world", 11) == 11;
    ok &= pwrite(fd, "W", 1, 6) == 1;  // at 6, the file offset stays at 11
    ok &= ftruncate(fd, 8) == 0;
    ok &= fsync(fd) == 0;
    int copy = dup(fd);
    ok &= write(copy, "!", 1) == 1;  // at 11, past the end: a gap of zeros before it
    ok &= fdatasync(copy) == 0;
    ok &= close(copy) == 0 && close(fd) == 0;

    int b = creat("b", 0644);
    ok &= write(b, "bee", 3) == 3 && close(b) == 0;
    ok &= rename("b", "c") == 0;
    FILE *d = fopen("d", "w");
    ok &= d && fclose(d) == 0;
    FILE *r = fopen("a", "r");
    ok &= r && fclose(r) == 0;

    int dir = open(".", O_RDONLY | O_DIRECTORY);
    int e = openat(dir, "e", O_WRONLY | O_CREAT, 0644);
    ok &= write(e, "e", 1) == 1 && close(e) == 0;
    ok &= fsync(dir) == 0 && close(dir) == 0;

    int elsewhere = open("/dev/null", O_WRONLY);  // not in the folder: left out of the replay
    ok &= write(elsewhere, "x", 1) == 1 && close(elsewhere) == 0;
    ok &= unlink("c") == 0 && remove("d") == 0;
    return ok ? 0 : 1;
}
