// vars.cpp - the variable table: find_var, freeing a slot, and the capture delivery.
//
// One static array of MAX_VARS slots. Beside it, a fixed open-addressing index leads from
// a name to its slot in a step or two, however many variables there are: each entry
// holds a slot number and part of its name's hash; a lookup hashes the whole name, walks
// the entries from the hash's home position to the first empty one, and compares the
// name only in slots whose hash part matches. The index has twice as many entries as the
// table has slots, so it is never more than half full and every walk ends. A deletion
// moves later entries of the walk back into the hole it leaves, so no walk is ever cut.
//
// Which slot a variable takes does not depend on the index: a bitmap of the taken slots
// gives the lowest free one. The hash is computed from the name's bytes in a fixed order
// with 64-bit arithmetic, the same on every processor.
//
// A value lies where its length says (value_class_for): in the slot's room while it is
// short, else in a cell of the value pool (value_pool.cpp) of the smallest class that
// holds it. A new value of another class moves to a new place, the old cell given back
// first; one of the same class is written over the old in place. So a variable costs the
// bytes its value needs, and a run the pages its names and values touch.
//
// A free slot is zero throughout. A slot is zero when it is taken (never used, or zeroed
// when it was freed), so taking one writes only its name, flag and value pointer, and
// freeing one zeroes only its name's bytes and its room. A lookup reads the index (8 KiB)
// and the slot it finds.
#include "pellux.h"

#include <bit>
#include <cstdint>
#include <cstring>

static VarSlot vars[MAX_VARS];
static uint64_t taken[MAX_VARS / 64];  // bit i%64 of word i/64: slot i is in use
static size_t vars_high;               // one past the highest slot ever taken
static_assert(MAX_VARS % 64 == 0, "the bitmap has whole words");

// An index entry is 0 when empty, else (key << SLOT_BITS) | (slot + 1). A key is the top
// KEY_BITS bits of a name's hash; its top INDEX_BITS bits are the entry's home position.
constexpr unsigned INDEX_BITS = 11;
constexpr size_t INDEX_SIZE = size_t{1} << INDEX_BITS;
constexpr unsigned SLOT_BITS = 11;
constexpr uint32_t SLOT_MASK = (uint32_t{1} << SLOT_BITS) - 1;
constexpr unsigned KEY_BITS = 32 - SLOT_BITS;
static_assert(INDEX_SIZE >= 2 * MAX_VARS, "the index stays at most half full");
static_assert(MAX_VARS <= SLOT_MASK, "a slot number and 1 fit the entry's low bits");
static uint32_t index_entries[INDEX_SIZE];

static unsigned forced_homes;  // for tests: 0, or how many home positions all names share

static size_t home_of(uint32_t key) {
    return key >> (KEY_BITS - INDEX_BITS);
}

static size_t next_entry(size_t at) {
    return (at + 1) % INDEX_SIZE;
}

// Multiplying by this odd constant (2^64 divided by the golden ratio) carries every bit of
// its operand into the high bits, which become the key.
constexpr uint64_t MIX = 0x9E3779B97F4A7C15;

// The key of `name`, with its length in *len and its bytes in groups[]: the name taken 8
// bytes at a time, first byte lowest, zero after its end; each whole group mixed into the
// hash by a multiply, the last group (short or empty) with the length. A name of
// NAME_SIZE bytes or more is never a variable: *len is then NAME_SIZE.
// Inlined into find_var: a call would cost a tenth of a lookup.
[[gnu::always_inline]] static inline uint32_t name_key(const char *name,
                                                       uint64_t groups[NAME_SIZE / 8],
                                                       size_t *len) {
    uint64_t hash = 0;
    size_t i = 0;
    for (;;) {
        uint64_t group = 0;
        size_t k = 0;
        for (; k < 8 && name[i + k] != '\0'; k++)
            group |= (uint64_t)(unsigned char)name[i + k] << (8 * k);
        groups[i / 8] = group;
        i += k;
        if (k < 8) {
            hash = (hash ^ group ^ ((uint64_t)i << 56)) * MIX;
            break;
        }
        if (i == NAME_SIZE) {
            *len = NAME_SIZE;
            return 0;
        }
        hash = (hash ^ group) * MIX;
        hash ^= hash >> 29;
    }
    *len = i;
    auto key = (uint32_t)(hash >> (64 - KEY_BITS));
    if (forced_homes != 0) {
        // Homes counted back from the end, so that walks also wrap round to the start;
        // no bits besides the home, so that every name of a home needs its compare.
        size_t home = (INDEX_SIZE - 4 + key % forced_homes) % INDEX_SIZE;
        key = (uint32_t)home << (KEY_BITS - INDEX_BITS);
    }
    return key;
}

// The 8 bytes at p as a number, the first byte lowest, on any processor; compilers make
// this one load where that is the processor's own order.
static uint64_t load_le64(const char *p) {
    const auto *b = (const unsigned char *)p;
    return (uint64_t)b[0] | (uint64_t)b[1] << 8 | (uint64_t)b[2] << 16 | (uint64_t)b[3] << 24 |
           (uint64_t)b[4] << 32 | (uint64_t)b[5] << 40 | (uint64_t)b[6] << 48 |
           (uint64_t)b[7] << 56;
}

// 1 when `slot` holds the name of `len` bytes whose groups name_key gave. The slot's
// name bytes past its NUL are zero, like a last group's past the name's end, so whole
// groups compare: as many as hold the name and its NUL.
static int same_name(const VarSlot *slot, const uint64_t *groups, size_t len) {
    for (size_t g = 0; g <= len / 8; g++) {
        if (load_le64(slot->name + 8 * g) != groups[g]) return 0;
    }
    return 1;
}

// The lowest free slot, or MAX_VARS when every slot is taken.
static size_t lowest_free() {
    for (size_t w = 0; w < MAX_VARS / 64; w++) {
        if (taken[w] != ~uint64_t{0}) return w * 64 + (size_t)std::countr_one(taken[w]);
    }
    return MAX_VARS;
}

VarSlot *find_var(const char *name, int create) {
    uint64_t groups[NAME_SIZE / 8];
    size_t len;
    const uint32_t key = name_key(name, groups, &len);
    // An in-use slot never has the empty name, nor one of NAME_SIZE bytes or more.
    if (len == 0 || len >= NAME_SIZE) return nullptr;
    size_t at = home_of(key);
    for (uint32_t e; (e = index_entries[at]) != 0; at = next_entry(at)) {
        if (e >> SLOT_BITS != key) continue;
        VarSlot *slot = &vars[(e & SLOT_MASK) - 1];
        if (same_name(slot, groups, len)) return slot;
    }
    if (!create) return nullptr;
    const size_t i = lowest_free();
    if (i == MAX_VARS) return nullptr;
    // The slot is zero throughout already: write only the name, the flag and where the
    // value lies, the empty room. `at` is the empty entry that ended the walk, where the
    // name's entry belongs.
    memcpy(vars[i].name, name, len);
    vars[i].value = vars[i].room;
    vars[i].in_use = 1;
    taken[i / 64] |= uint64_t{1} << (i % 64);
    if (i >= vars_high) vars_high = i + 1;
    index_entries[at] = (key << SLOT_BITS) | (uint32_t)(i + 1);
    return &vars[i];
}

// Empties the index entry at `gap`, then moves each later entry of the same run back
// into the gap when its home is not between the gap and it, so that every walk that
// passed the gap still reaches its entry.
static void remove_entry(size_t gap) {
    for (size_t at = next_entry(gap); index_entries[at] != 0; at = next_entry(at)) {
        const uint32_t e = index_entries[at];
        const size_t from_home = (at - home_of(e >> SLOT_BITS)) % INDEX_SIZE;
        const size_t from_gap = (at - gap) % INDEX_SIZE;
        if (from_home >= from_gap) {
            index_entries[gap] = e;
            gap = at;
        }
    }
    index_entries[gap] = 0;
}

void free_var(VarSlot *slot) {
    const size_t i = (size_t)(slot - vars);
    uint64_t groups[NAME_SIZE / 8];
    size_t len;
    size_t at = home_of(name_key(slot->name, groups, &len));
    while (index_entries[at] != 0 && (index_entries[at] & SLOT_MASK) != i + 1)
        at = next_entry(at);
    if (index_entries[at] != 0) remove_entry(at);
    if (slot->value_class != 0) give_cell(slot->value);
    // Bytes past the name's NUL are zero; the room may hold the rest of a longer value.
    memset(slot->name, 0, strnlen(slot->name, NAME_SIZE));
    memset(slot->room, 0, sizeof slot->room);
    slot->value = nullptr;
    slot->value_class = 0;
    slot->in_use = 0;
    taken[i / 64] &= ~(uint64_t{1} << (i % 64));
}

// Puts the value `text` of `len` bytes where that length belongs: the old cell, if any,
// given back first, then the room or a new cell. `text` does not lie in the old cell.
static void move_value(VarSlot *slot, const char *text, size_t len) {
    if (slot->value_class != 0) give_cell(slot->value);
    const unsigned value_class = value_class_for(len);
    char *dest = value_class == 0 ? slot->room : take_cell(value_class);
    memcpy(dest, text, len);
    dest[len] = '\0';
    slot->value = dest;
    slot->value_class = (uint8_t)value_class;
}

void set_var_value(VarSlot *slot, const char *text) {
    // A short text, as most values are, is copied and measured in one pass, byte by byte:
    // it was mostly written just before, and a measure with wide loads would wait for
    // those writes to land. Every place a value lies holds a short one. The text never
    // starts in front of the value it replaces, so a forward copy is safe.
    char *value = slot->value;
    size_t len = 0;
    while (len < VALUE_ROOM_SIZE - 1 && text[len] != '\0') {
        value[len] = text[len];
        len++;
    }
    if (text[len] == '\0') {
        value[len] = '\0';
        // A long value gives its cell back for the room. The text is not that value,
        // which was longer.
        if (slot->value_class != 0) move_value(slot, text, len);
        return;
    }
    // A longer text: the rest measured and the whole copied at once, cut to 4095 bytes;
    // in place when the value keeps its class. A text of another class is not the old
    // value, whose length is of its own class.
    len += strnlen(text + len, VALUE_SIZE - 1 - len);
    if (value_class_for(len) != slot->value_class) {
        move_value(slot, text, len);
        return;
    }
    if (text != value) memcpy(value, text, len);
    value[len] = '\0';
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

size_t var_index(const VarSlot *slot) {
    return (size_t)(slot - vars);
}

void reset_vars() {
    memset(vars, 0, vars_high * sizeof *vars);  // slots above were never touched
    reset_value_pool();
    memset(taken, 0, sizeof taken);
    memset(index_entries, 0, sizeof index_entries);
    vars_high = 0;
}

void force_var_homes(unsigned homes) {
    forced_homes = homes;
}
