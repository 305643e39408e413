// vars.cpp - the variable table: find_var, freeing a slot, and the capture delivery.
//
// One static array of MAX_VARS slots, searched from the front. A free slot is zero
// throughout, and a slot is zeroed before its name is written, so the bytes after a
// name's NUL are zero too and an in-use slot always has a non-empty name. Slots at or
// above `vars_high` have never been taken, so a search stops there: the first variables
// do not touch the whole 4 MB table.
#include "pellux.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

static VarSlot vars[MAX_VARS];
static size_t vars_high;  // one past the highest slot ever taken

VarSlot *find_var(const char *name, int create) {
    // An in-use slot never has the empty name, and a free slot's word would match it.
    if (name[0] == '\0') return nullptr;
    // Every slot is passed, so its test must be cheap: a slot's first 8 name bytes as one
    // word, against the same of `name` (zero bytes after its NUL, as in a slot). The word
    // settles a name of up to 7 bytes, whose NUL is in it, and rules out most others;
    // longer names compare the rest only when their first 8 bytes agree. A free slot's
    // word is 0.
    uint64_t want = 0;
    const size_t head = strnlen(name, sizeof want);
    memcpy(&want, name, head);
    const int whole = head < sizeof want;
    VarSlot *free_slot = nullptr;
    for (size_t i = 0; i < vars_high; i++) {
        VarSlot *slot = &vars[i];
        uint64_t word;
        memcpy(&word, slot->name, sizeof word);
        if (word == want) {
            if (whole || strcmp(slot->name + sizeof word, name + sizeof word) == 0) return slot;
        } else if (word == 0 && !free_slot) {
            free_slot = slot;  // a free slot never ends the search; the lowest one is kept
        }
    }
    if (!create) return nullptr;
    if (!free_slot) {
        if (vars_high == MAX_VARS) return nullptr;
        free_slot = &vars[vars_high++];
    }
    memset(free_slot, 0, sizeof *free_slot);
    size_t len = strnlen(name, NAME_SIZE - 1);  // callers pass at most 127 bytes
    memcpy(free_slot->name, name, len);
    free_slot->in_use = 1;
    return free_slot;
}

void free_var(VarSlot *slot) {
    memset(slot, 0, sizeof *slot);
}

void set_var_value(VarSlot *slot, const char *text) {
    size_t len = strnlen(text, VALUE_SIZE - 1);  // values are cut to 4095 bytes
    memmove(slot->value, text, len);
    slot->value[len] = '\0';
}

int deliver_capture(const char *capture, const char *result) {
    VarSlot *slot = find_var(capture, 1);
    if (!slot) {
        report("Variable table is full\n");
        return 0;
    }
    set_var_value(slot, result);
    return 1;
}

void reset_vars() {
    memset(vars, 0, vars_high * sizeof *vars);  // slots above were never touched
    vars_high = 0;
}
