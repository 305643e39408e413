// file_cmds.cpp - read_file, write_file, file_exists, copy_file, rename_file, create_folder.
//
// Paths go to the system exactly as decoded, relative to the working directory, through
// the platform_ calls of platform.h (under WASI, the C library would resolve them first). Every
// argument is decoded before any file is touched, and no file stays open after its
// statement. Printing and copying move one CHUNK_SIZE chunk at a time, so a file of any
// size passes through fixed memory; only a capture is bounded, by the size of a value.
//
// read_file's stream is unbuffered: a chunk is read straight into `chunk` and written
// straight from it, so the bytes are copied once in user space, as cat copies them.
// copy_file reads and writes descriptors, and lets the kernel copy the file where it can,
// as cp does (copy_bytes). write_file and copy_file write into a new file that replaces the
// destination only once it is whole (file_replace.cpp).
//
// Standard output is flushed before each command touches a file, so that what a program
// printed is out before a long copy starts, or a run that is killed during it ends.
#include "pellux.h"
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static char chunk[CHUNK_SIZE];

static int invalid_arguments(const char *cmd) {
    report("Line %lu: %s received invalid arguments\n", line_number, cmd);
    return 0;
}

int decode_one_arg(const char *cmd, char *args, char *value) {
    return decode_value(args, value) ? 1 : invalid_arguments(cmd);
}

int decode_two_args(const char *cmd, char *args, char *first, char *second) {
    return split_values(args, first, second) ? 1 : invalid_arguments(cmd);
}

// Prints the whole open file and one newline, then closes it. A short write to standard
// output or a read error ends the run without a message; what was printed stays printed.
// The chunks bypass standard output's buffer, after what it holds; it is flushed again
// before the newline, so that output which cannot be written fails here, also after an
// empty file, and no later line runs.
static int print_file(FILE *in) {
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (!print_direct(chunk, n)) {
            fclose(in);
            return 0;
        }
    }
    int failed = ferror(in);
    fclose(in);  // read only: nothing to lose on close
    if (failed || !flush_output()) return 0;
    print_bytes("\n", 1);  // a failure here shows in the report at the end of the run
    return 1;
}

// Captures the open file into `result` and closes it. One request of VALUE_SIZE - 1 bytes
// must meet the end of the file, which a request that the file fills exactly does not,
// so the largest file that can be captured is VALUE_SIZE - 2 bytes. A value ends at its
// first NUL byte, so a file holding one is refused rather than cut short.
static int capture_file(FILE *in, char *result) {
    size_t n = fread(result, 1, VALUE_SIZE - 1, in);
    int failed = ferror(in);
    int whole = feof(in);
    fclose(in);  // read only: nothing to lose on close
    if (failed) return 0;
    if (!whole) {
        report("Line %lu: file is too large to capture into a Pellux value\n", line_number);
        return 0;
    }
    if (memchr(result, '\0', n)) {
        report("Line %lu: file contains a NUL byte and cannot be captured into a Pellux value\n",
               line_number);
        return 0;
    }
    result[n] = '\0';
    return 1;
}

int cmd_read_file(const char *cmd, char *args, char *result) {
    char path[VALUE_SIZE];
    if (!decode_one_arg(cmd, args, path)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    FILE *in = platform_fopen_read(path);
    if (!in) {
        int err = errno;
        report("Line %lu: cannot read file '%s': %s\n", line_number, path,
               platform_error_text(err));
        return 0;
    }
    setvbuf(in, nullptr, _IONBF, 0);  // reads go straight into the chunk or the result
    return result ? capture_file(in, result) : print_file(in);
}

int cmd_file_exists(const char *cmd, char *args, char *result) {
    char path[VALUE_SIZE];
    if (!decode_one_arg(cmd, args, path)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    struct stat st;
    const char *answer = platform_stat(path, &st) == 0 && S_ISREG(st.st_mode) ? "true" : "false";
    if (result) {
        snprintf(result, VALUE_SIZE, "%s", answer);
    } else {
        print_line(answer);
    }
    return 1;
}

int cmd_create_folder(const char *cmd, char *args, char *) {
    char path[VALUE_SIZE];
    if (!decode_one_arg(cmd, args, path)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    // Anything already at the path counts as done, even a file: only the last component
    // is created, and an existing one is left as it is.
    if (platform_mkdir(path, 0777) == 0 || errno == EEXIST) return 1;
    int err = errno;
    report("Line %lu: cannot create folder '%s': %s\n", line_number, path,
           platform_error_text(err));
    return 0;
}

int cmd_write_file(const char *cmd, char *args, char *) {
    char path[VALUE_SIZE];
    char text[VALUE_SIZE];
    if (!decode_two_args(cmd, args, path, text)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    Dest dest;
    if (!open_dest(path, &dest)) {
        int err = errno;
        report("Line %lu: cannot write file '%s': %s\n", line_number, path,
               platform_error_text(err));
        return 0;
    }
    // A full disk shows in the write, or in the close as a delayed write error. A step of
    // the replace that fails after that (the rename) is told with its reason.
    if (close_dest(&dest, write_all(dest.fd, text, strlen(text)))) return 1;
    if (dest.err != 0) {
        report("Line %lu: cannot write file '%s': %s\n", line_number, path,
               platform_error_text(dest.err));
    } else {
        report("Line %lu: failed writing '%s'\n", line_number, path);
    }
    return 0;
}

// Refuses a copy that would destroy its own source before the destination is opened:
// a source that is a folder (the destination would be emptied for nothing) and a
// destination that is the source file under any name (writing it in place would empty
// the source). 1 when the copy may go ahead; otherwise the message is out.
static int check_copy(int in, const char *source, const char *dest) {
    struct stat src;
    if (fstat(in, &src) != 0) {
        int err = errno;
        report("Line %lu: cannot read '%s': %s\n", line_number, source, platform_error_text(err));
        return 0;
    }
    if (S_ISDIR(src.st_mode)) {
        report("Line %lu: cannot read '%s': %s\n", line_number, source,
               platform_error_text(EISDIR));
        return 0;
    }
    struct stat dst;
    if (platform_stat(dest, &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        report("Line %lu: cannot write '%s': source and destination are the same file\n",
               line_number, dest);
        return 0;
    }
    return 1;
}

int cmd_copy_file(const char *cmd, char *args, char *) {
    char source[VALUE_SIZE];
    char dest_path[VALUE_SIZE];
    if (!decode_two_args(cmd, args, source, dest_path)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    int in = platform_open(source, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) {
        int err = errno;
        report("Line %lu: cannot read '%s': %s\n", line_number, source, platform_error_text(err));
        return 0;
    }
    if (!check_copy(in, source, dest_path)) {
        close(in);
        return 0;
    }
    Dest dest;
    if (!open_dest(dest_path, &dest)) {
        int err = errno;
        close(in);
        report("Line %lu: cannot write '%s': %s\n", line_number, dest_path,
               platform_error_text(err));
        return 0;
    }
    // A read error, a short write or a failed close ends the run without a message; a
    // failure of the replace after that (the rename) has one.
    int ok = copy_bytes(in, dest.fd);
    if (close(in) != 0) ok = 0;
    if (close_dest(&dest, ok)) return 1;
    if (dest.err != 0) {
        report("Line %lu: cannot write '%s': %s\n", line_number, dest_path,
               platform_error_text(dest.err));
    }
    return 0;
}

int cmd_rename_file(const char *cmd, char *args, char *) {
    char from[VALUE_SIZE];
    char to[VALUE_SIZE];
    if (!decode_two_args(cmd, args, from, to)) return 0;
    (void)flush_output();  // a failure is kept for the end of the run
    if (platform_rename(from, to) == 0) return 1;
    int err = errno;
    report("Line %lu: cannot rename '%s' to '%s': %s\n", line_number, from, to,
           platform_error_text(err));
    return 0;
}
