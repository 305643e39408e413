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

// A slot's first 8 name bytes as one word: the cheap test of a slot. With the zero bytes
// after a name's NUL, the word of a name of up to 7 bytes is the whole name, and a free
// slot's word is 0.
static uint64_t slot_word(size_t i) {
    uint64_t word;
    memcpy(&word, vars[i].name, sizeof word);
    return word;
}

// 1 when the search must look closer at slot i: its word is `want`, or it is free.
static int needs_look(size_t i, uint64_t want) {
    uint64_t word = slot_word(i);
    return word == want || word == 0;
}

// The first slot from i on that needs a closer look, or vars_high when none does. This
// loop is nearly the whole cost of a lookup: four slots a round, each with a branch that
// is almost never taken, lets the processor work on several slots at once.
static size_t next_look(size_t i, uint64_t want) {
    while (i + 4 <= vars_high && !needs_look(i, want) && !needs_look(i + 1, want) &&
           !needs_look(i + 2, want) && !needs_look(i + 3, want)) {
        i += 4;
    }
    while (i < vars_high && !needs_look(i, want))
        i++;
    return i;
}

VarSlot *find_var(const char *name, int create) {
    // An in-use slot never has the empty name, and a free slot's word would match it.
    if (name[0] == '\0') return nullptr;
    // The word `name` has in a slot: zero bytes after its NUL. A longer name compares its
    // rest only in the slots whose word matches.
    uint64_t want = 0;
    const size_t head = strnlen(name, sizeof want);
    memcpy(&want, name, head);
    const int whole = head < sizeof want;
    VarSlot *free_slot = nullptr;
    for (size_t i = next_look(0, want); i < vars_high; i = next_look(i + 1, want)) {
        VarSlot *slot = &vars[i];
        if (slot_word(i) == 0) {
            if (!free_slot) free_slot = slot;  // a free slot never ends the search
        } else if (whole || strcmp(slot->name + sizeof want, name + sizeof want) == 0) {
            return slot;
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

int set_variable(const char *name, const char *text) {
    VarSlot *slot = find_var(name, 1);
    if (!slot) {
        report("Variable table is full\n");
        return 0;
    }
    set_var_value(slot, text);
    return 1;
}

void reset_vars() {
    memset(vars, 0, vars_high * sizeof *vars);  // slots above were never touched
    vars_high = 0;
}
