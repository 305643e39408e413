// pellux_web.cpp - the playground's one WebAssembly module: the interpreter, or the checker
// when it is started under the name pellux-check. The checker shares nearly all of its
// code with the interpreter, so one module with both mains costs the page little more
// than the interpreter alone, where a second module would double what it downloads.
#include <cstring>

int pellux_main(int argc, char **argv);
int check_main(int argc, char **argv);

int main(int argc, char **argv) {
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    const char *slash = strrchr(name, '/');
    if (strcmp(slash ? slash + 1 : name, "pellux-check") == 0) return check_main(argc, argv);
    return pellux_main(argc, argv);
}
