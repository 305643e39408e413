// rss_run.cpp - runs a program and writes its peak resident set size, in KiB, to a file:
//   rss_run OUT_FILE PROGRAM ARGS...
// A process's peak counts what it held before its exec, and a child forked by a large
// test process starts out as large as its parent. Started from this small program, the
// measured run starts small, so its figure is its own. Exits with the run's status.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) return 125;
    pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int ws = 0;
    struct rusage usage = {};
    if (wait4(pid, &ws, 0, &usage) != pid) return 125;
    FILE *out = fopen(argv[1], "w");
    if (!out || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 125;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}
