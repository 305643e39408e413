// value_cmds.cpp - say, set, delete, increment and decrement.
//
// None of them touches a file, and only say writes output. Each decodes or checks all of
// its arguments before it changes a variable, so a failed statement changes nothing.
#include "pellux.h"
#include "platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void report_unknown_value(const char *args) {
    // `args` from its first byte: leading blanks kept, what decoding cut off gone.
    report("Line %lu: unknown or unsupported value: %s\n", line_number, args);
}

int decode_say(char *args, char *out, const VarSlot **from) {
    if (decode_value_from(args, out, from)) return 1;
    report_unknown_value(args);
    return 0;
}

int cmd_say(const char *, char *args, char *result) {
    char value[VALUE_SIZE];
    char *out = result ? result : value;
    const VarSlot *from;
    if (!decode_say(args, out, &from)) return 0;
    if (!result) print_line(out);
    return 1;
}

int decode_set(char *args, char **name, const char **value, char *buf, const VarSlot **from) {
    if (split_assignment(args, name, value, buf, from)) return 1;
    report("Line %lu: set expects set(valid_name, literal_or_existing_variable)\n", line_number);
    return 0;
}

// The value is decoded before the variable is looked up, so a failed set changes nothing.
int cmd_set(const char *, char *args, char *) {
    char buf[VALUE_SIZE];
    char *name;
    const char *value;
    const VarSlot *from;
    if (!decode_set(args, &name, &value, buf, &from)) return 0;
    return set_variable(name, value);
}

int cmd_delete(const char *, char *args, char *) {
    char *name = trim(args);
    if (!valid_name(name)) {
        fault_at = name;
        report("Line %lu: delete expects a variable name\n", line_number);
        return 0;
    }
    VarSlot *slot = find_var(name, 0);
    if (slot) free_var(slot);  // deleting a missing variable is no error
    return 1;
}

// 1 when the whole of `text` is a finite number to strtod, in range. strtod skips white
// space in front, so " 12" passes and "12 " does not. *out is set on 1 only.
[[nodiscard]] static int parse_number(const char *text, double *out) {
    char *end;
    int out_of_range;
    double x = platform_strtod(text, &end, &out_of_range);
    if (out_of_range || end == text || *end != '\0' || !std::isfinite(x)) return 0;
    *out = x;
    return 1;
}

// Reads a plain decimal integer: an optional '-' and 1 to 15 digits, nothing else. Such
// a text is what a counter holds; strtod would read it to the same, exact double at many
// times the cost. 1 with the value in *out; 0 for any other text, which goes to strtod.
[[nodiscard]] static int parse_small_integer(const char *text, long long *out) {
    const char *p = text[0] == '-' ? text + 1 : text;
    long long v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (++digits > 15) return 0;
        v = v * 10 + (*p - '0');
    }
    if (digits == 0 || *p != '\0') return 0;
    *out = text[0] == '-' ? -v : v;
    return 1;
}

// Steps a counter's text in place, digit by digit as on paper. It takes an integer of 1
// to 15 digits written as "%lld" writes it (no '+', no leading zero, no "-0"), which is
// what a counter holds once stepped, and leaves what strtod, the sum and "%lld" would.
// Returns the new length; 0, with the text unchanged, for any other text.
static size_t step_in_place(char *text, int step) {
    const int neg = text[0] == '-';
    char *digits = text + neg;
    size_t n = 0;
    while (digits[n] >= '0' && digits[n] <= '9')
        n++;
    if (n == 0 || n > 15 || digits[n] != '\0') return 0;
    if (digits[0] == '0' && (n > 1 || neg)) return 0;
    const size_t len = (size_t)neg + n;
    if ((step > 0) != neg) {
        // The magnitude grows: trailing 9s roll over, and a carry out of the first digit
        // puts a 1 in front.
        size_t i = n;
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i > 0) {
            digits[i - 1]++;
            return len;
        }
        memmove(digits + 1, digits, n + 1);  // the digits and the NUL
        digits[0] = '1';
        return len + 1;
    }
    // The magnitude shrinks.
    if (n == 1 && digits[0] == '0') {  // 0 - 1
        memcpy(text, "-1", 3);
        return 2;
    }
    size_t i = n;
    while (digits[i - 1] == '0')
        digits[--i] = '9';  // the first digit is not 0: it stops there
    digits[i - 1]--;
    if (n > 1 && digits[0] == '0') {     // 10 - 1: the leading zero goes
        memmove(digits, digits + 1, n);  // n - 1 digits and the NUL
        return len - 1;
    }
    if (neg && digits[0] == '0') {  // -1 + 1 is 0, never -0
        memcpy(text, "0", 2);
        return 1;
    }
    return len;
}

// Writes `v` as "%lld" would, without the cost of formatting. The text takes at most
// 20 bytes, so it is never cut in a value.
static void write_integer(char *out, size_t out_size, long long v) {
    char digits[24];
    char *p = digits + sizeof digits;
    // The magnitude as unsigned: negating the most negative long long would overflow.
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    do {
        *--p = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) *--p = '-';
    size_t len = (size_t)(digits + sizeof digits - p);
    if (len >= out_size) len = out_size - 1;
    memcpy(out, p, len);
    out[len] = '\0';
}

// Integral numbers inside the signed 64-bit range are written as integers; everything
// else with 15 significant digits, which is what a double holds reliably.
static void write_number(char *out, size_t out_size, double x) {
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0 && x == (double)(long long)x) {
        write_integer(out, out_size, (long long)x);
    } else {
        snprintf(out, out_size, "%.15g", x);
    }
}

// decode_step, inlined into cmd_step: a counter's step is most of a line's work.
[[gnu::always_inline]] static inline VarSlot *find_step_var(const char *cmd, char *args,
                                                            char **name) {
    *name = trim(args);
    if (!valid_name(*name)) {
        fault_at = *name;
        report("Line %lu: %s expects a variable name\n", line_number, cmd);
        return nullptr;
    }
    VarSlot *slot = find_var(*name, 0);
    if (!slot) {
        fault_at = *name;
        report("Line %lu: unknown variable '%s'\n", line_number, *name);
    }
    return slot;
}

// The second half of increment and decrement: adds `step` (1 or -1) to the variable's
// number. 0 after the message when its value is no number.
static int step_value(VarSlot *slot, const char *name, int step) {
    // A text that step_in_place takes lies in the slot's room, which holds it grown by
    // one digit: "-" and 16 digits, and the NUL.
    static_assert(VALUE_ROOM_SIZE >= 18, "a stepped counter grows in place");
    if (step_in_place(slot->value, step) != 0) return 1;
    // The new text goes through set_var_value, which puts it where its length belongs. A
    // number's text is short: 32 bytes hold any of them.
    char text[32];
    // Below 10^15 the sum is exact either way and comes out as an integer. Here come the
    // plain integers that step_in_place does not take: "-0", "007".
    long long n;
    if (parse_small_integer(slot->value, &n)) {
        write_integer(text, sizeof text, n + step);
        set_var_value(slot, text);
        return 1;
    }
    double x;
    if (!parse_number(slot->value, &x)) {
        report("Line %lu: variable '%s' is not numeric\n", line_number, name);
        return 0;
    }
    // Rounded to a double where it is formed, and before the tests of write_number: a
    // sum kept wider (the x87 unit of 32-bit x86) would be written differently.
    write_number(text, sizeof text, platform_add(x, step));
    set_var_value(slot, text);
    return 1;
}

VarSlot *decode_step(const char *cmd, char *args, char **name) {
    return find_step_var(cmd, args, name);
}

// increment and decrement share this handler; `cmd` tells them apart.
int cmd_step(const char *cmd, char *args, char *) {
    char *name;
    VarSlot *slot = find_step_var(cmd, args, &name);
    if (!slot) return 0;
    // The dispatch passes "increment" or "decrement".
    return step_value(slot, name, cmd[0] == 'i' ? 1 : -1);
}
