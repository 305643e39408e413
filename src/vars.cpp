// vars.cpp - the variable table: find_var, freeing a slot, and the capture delivery.
//
// One static array of MAX_VARS slots, searched from the front. A free slot is zero
// throughout and an in-use slot always has a non-empty name, so the first byte of a
// slot's name tells whether it is in use. Slots at or above `vars_high` have never been
// taken, so a search stops there: the first variables do not touch the whole 4 MB table.
#include "pellux.h"

#include <cstdio>
#include <cstring>

static VarSlot vars[MAX_VARS];
static size_t vars_high;  // one past the highest slot ever taken

VarSlot *find_var(const char *name, int create) {
    VarSlot *free_slot = nullptr;
    for (size_t i = 0; i < vars_high; i++) {
        VarSlot *slot = &vars[i];
        if (slot->name[0] == '\0') {
            // A free slot never ends the search; the lowest one is kept for a creation.
            if (!free_slot) free_slot = slot;
        } else if (slot->name[0] == name[0] && strcmp(slot->name, name) == 0) {
            return slot;
        }
    }
    if (!create || name[0] == '\0') return nullptr;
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
