// value_pool.cpp - the cells that hold the longer values of the variable table.
//
// A value too long for its slot's room lives in one cell, the smallest class that holds
// it: 64, 128, ... 4096 bytes. The cells are cut from 4 KiB blocks of one static array, each
// block serving one class while it holds a cell: its cells are handed out in order, and a
// cell given back goes on the block's own list of free cells. A block whose last cell is
// given back goes on the spare blocks, and serves any class next. So every block in use
// holds at least one taken cell, and no more blocks are ever in use than cells are taken:
// MAX_VARS blocks hold MAX_VARS values of 4095 bytes, or any other mix of sizes.
//
// A spare block is taken again before a new one, and new ones in order, so the pages the
// pool touches are those that the most cells taken at one time needed. A cell never
// moves: a value's address holds until the table gives the cell back.
#include "pellux.h"

#include <cstdint>
#include <cstring>

constexpr size_t BLOCK_SIZE = class_size(VALUE_CLASSES);
alignas(BLOCK_SIZE) static char block_bytes[MAX_VARS * BLOCK_SIZE];

// The state of one block. Cells and blocks are counted from 1 in the links below, so that
// 0 can mean none and a block never taken is all zero.
struct Block {
    uint16_t taken;      // cells handed out and not given back
    uint16_t fresh;      // cells from here on were never handed out since the block was taken
    uint16_t free_cell;  // the first cell given back; each free cell holds the next
    uint16_t prev_open;  // the neighbours in its class's list of blocks with a free cell
    uint16_t next_open;
    uint8_t value_class;
};
static Block blocks[MAX_VARS];
static uint16_t open_blocks[VALUE_CLASSES + 1];  // the first block with a free cell, by class
static uint16_t spare_blocks[MAX_VARS];          // blocks with no cell, the latest on top
static size_t spare_count;
static size_t blocks_high;  // one past the highest block ever taken
static_assert(MAX_VARS < UINT16_MAX, "block numbers and 1 fit 16 bits");

static size_t cells_in(unsigned value_class) {
    return BLOCK_SIZE / class_size(value_class);
}

static char *cell_at(size_t block, size_t cell, unsigned value_class) {
    return block_bytes + block * BLOCK_SIZE + cell * class_size(value_class);
}

// A free cell holds the number of the next free cell in its first two bytes.
static uint16_t next_free(const char *cell) {
    uint16_t next;
    memcpy(&next, cell, sizeof next);
    return next;
}

static void link_open(size_t b) {
    Block *s = &blocks[b];
    s->prev_open = 0;
    s->next_open = open_blocks[s->value_class];
    if (s->next_open != 0) blocks[s->next_open - 1].prev_open = (uint16_t)(b + 1);
    open_blocks[s->value_class] = (uint16_t)(b + 1);
}

static void unlink_open(size_t b) {
    Block *s = &blocks[b];
    if (s->prev_open != 0) {
        blocks[s->prev_open - 1].next_open = s->next_open;
    } else {
        open_blocks[s->value_class] = s->next_open;
    }
    if (s->next_open != 0) blocks[s->next_open - 1].prev_open = s->prev_open;
}

// A block with no cell taken, for `value_class`, in its class's open list: the latest
// spare block, else the next never taken.
static size_t new_block(unsigned value_class) {
    size_t b = spare_count != 0 ? spare_blocks[--spare_count] : blocks_high++;
    blocks[b] = Block{};
    blocks[b].value_class = (uint8_t)value_class;
    link_open(b);
    return b;
}

// Fewer than MAX_VARS cells are taken, so fewer than MAX_VARS blocks are in use: when no
// block of the class has a free cell, a spare block or one never taken is left.
char *take_cell(unsigned value_class) {
    size_t b = open_blocks[value_class] != 0 ? open_blocks[value_class] - (size_t)1
                                             : new_block(value_class);
    Block *s = &blocks[b];
    size_t cell;
    if (s->free_cell != 0) {
        cell = s->free_cell - (size_t)1;
        s->free_cell = next_free(cell_at(b, cell, value_class));
    } else {
        cell = s->fresh++;
    }
    if (++s->taken == cells_in(value_class)) unlink_open(b);
    return cell_at(b, cell, value_class);
}

void give_cell(char *cell) {
    const auto offset = (size_t)(cell - block_bytes);
    const size_t b = offset / BLOCK_SIZE;
    Block *s = &blocks[b];
    const bool was_full = s->taken == cells_in(s->value_class);
    if (--s->taken == 0) {
        if (!was_full) unlink_open(b);
        spare_blocks[spare_count++] = (uint16_t)b;
        return;
    }
    memcpy(cell, &s->free_cell, sizeof s->free_cell);
    s->free_cell = (uint16_t)(offset % BLOCK_SIZE / class_size(s->value_class) + 1);
    if (was_full) link_open(b);
}

void reset_value_pool() {
    memset(blocks, 0, blocks_high * sizeof *blocks);  // blocks above were never taken
    memset(open_blocks, 0, sizeof open_blocks);
    spare_count = 0;
    blocks_high = 0;
}

size_t value_blocks_touched() {
    return blocks_high;
}
