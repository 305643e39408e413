// vars.cpp - the variable table: find_var, freeing a slot, and the capture delivery.
//
// One static array of MAX_VARS slots, searched from the front. Beside it, `words` holds
// each slot's first 8 name bytes, kept in step with the slots: a search passes that 8 KiB
// array several words at a time and touches a slot only where its word matches, so a
// table of 1000 variables costs a lookup 8 KiB of reading, not 1000 pages.
//
// A free slot is zero throughout, and its word is 0. Slots at or above `vars_high` have
// never been taken; a search stops there. A slot is zero when it is taken (never used,
// or zeroed when it was freed), so taking one writes only its name and flag, and freeing
// one zeroes only the bytes its name and values used: a variable costs the pages it
// touches, not the whole 4 KiB of its value.
#include "pellux.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

static VarSlot vars[MAX_VARS];
alignas(32) static uint64_t words[MAX_VARS];  // each slot's first 8 name bytes; 0 when free
static uint16_t value_ends[MAX_VARS];         // the longest value each slot has held
static size_t vars_high;                      // one past the highest slot ever taken

// The word a name has in `words`: its first 8 bytes, zero after its NUL, so an in-use
// slot's word is never 0. *whole is set when the name has at most 7 bytes: then its word
// is the whole name, and a matching word needs no look at the slot.
static uint64_t name_word(const char *name, int *whole) {
    unsigned char bytes[8] = {};
    size_t i = 0;
    for (; i < sizeof bytes && name[i] != '\0'; i++)
        bytes[i] = (unsigned char)name[i];
    *whole = i < sizeof bytes;
    uint64_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

// The search passes the words in groups with one branch each, which lets the processor
// compare many words at once. Each way below starts at i, a multiple of GROUP, and gives
// a slot whose word is `want` (the first), or the start of a group it has not looked into
// (past the last whole group, or holding a match).
constexpr size_t GROUP = 32;

// Eight words a round, compared one by one: what any processor can do.
static size_t skip_groups_plain(size_t i, uint64_t want) {
    for (; i + 8 <= vars_high; i += 8) {
        const uint64_t *w = &words[i];
        if ((w[0] == want) | (w[1] == want) | (w[2] == want) | (w[3] == want) | (w[4] == want) |
            (w[5] == want) | (w[6] == want) | (w[7] == want)) {
            break;
        }
    }
    return i;
}

#if defined(__x86_64__)
// Thirty-two words a round in eight AVX2 compares, where the processor has AVX2; in the
// round that holds a match, the compares' masks give the slot.
__attribute__((target("avx2"))) static size_t skip_groups_avx2(size_t i, uint64_t want) {
    const __m256i wants = _mm256_set1_epi64x((long long)want);
    for (; i + 32 <= vars_high; i += 32) {
        const __m256i *w = (const __m256i *)&words[i];
        __m256i e[8];
        for (int k = 0; k < 8; k++)
            e[k] = _mm256_cmpeq_epi64(_mm256_load_si256(w + k), wants);
        __m256i any = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(e[0], e[1]), _mm256_or_si256(e[2], e[3])),
            _mm256_or_si256(_mm256_or_si256(e[4], e[5]), _mm256_or_si256(e[6], e[7])));
        if (_mm256_testz_si256(any, any)) continue;
        uint32_t hits = 0;
        for (int k = 0; k < 8; k++) {
            hits |= (uint32_t)_mm256_movemask_pd(_mm256_castsi256_pd(e[k])) << (4 * k);
        }
        return i + (size_t)__builtin_ctz(hits);
    }
    return i;
}

// Eight words a round with SSE2, which every x86-64 has. It has no 64-bit compare: a
// word matches when both of its 32-bit halves do, so the halves are paired up first.
static size_t skip_groups_sse2(size_t i, uint64_t want) {
    const __m128i wants = _mm_set1_epi64x((long long)want);
    for (; i + 8 <= vars_high; i += 8) {
        const __m128i *w = (const __m128i *)&words[i];
        __m128 e0 = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(w), wants));
        __m128 e1 = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(w + 1), wants));
        __m128 e2 = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(w + 2), wants));
        __m128 e3 = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_load_si128(w + 3), wants));
        __m128 m01 = _mm_and_ps(_mm_shuffle_ps(e0, e1, _MM_SHUFFLE(2, 0, 2, 0)),
                                _mm_shuffle_ps(e0, e1, _MM_SHUFFLE(3, 1, 3, 1)));
        __m128 m23 = _mm_and_ps(_mm_shuffle_ps(e2, e3, _MM_SHUFFLE(2, 0, 2, 0)),
                                _mm_shuffle_ps(e2, e3, _MM_SHUFFLE(3, 1, 3, 1)));
        if (_mm_movemask_ps(_mm_or_ps(m01, m23)) != 0) break;
    }
    return i;
}
#endif

static int search_way = -1;  // a SEARCH_ value, chosen at the first search

// 1 when this processor can search the words in `way`.
static int can_search(int way) {
#if defined(__x86_64__)
    if (way == SEARCH_SSE2) return 1;
    if (way == SEARCH_AVX2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#endif
    return way == SEARCH_PLAIN;
}

int choose_search(int way) {
    if (!can_search(way)) return 0;
    search_way = way;
    return 1;
}

static size_t skip_groups(size_t i, uint64_t want) {
    if (search_way < 0) {
        search_way = can_search(SEARCH_AVX2)   ? SEARCH_AVX2
                     : can_search(SEARCH_SSE2) ? SEARCH_SSE2
                                               : SEARCH_PLAIN;
    }
#if defined(__x86_64__)
    if (search_way == SEARCH_AVX2) return skip_groups_avx2(i, want);
    if (search_way == SEARCH_SSE2) return skip_groups_sse2(i, want);
#endif
    return skip_groups_plain(i, want);
}

// The first slot from i on whose word is `want`, or vars_high when none is: one by one
// up to a group boundary, then group by group, then one by one from where that stopped.
static size_t next_match(size_t i, uint64_t want) {
    while (i % GROUP != 0 && i < vars_high) {
        if (words[i] == want) return i;
        i++;
    }
    i = skip_groups(i, want);
    while (i < vars_high && words[i] != want)
        i++;
    return i;
}

// The lowest free slot below vars_high, or vars_high when there is none.
static size_t first_free() {
    return next_match(0, 0);
}

VarSlot *find_var(const char *name, int create) {
    // An in-use slot never has the empty name, and a free slot's word would match it.
    if (name[0] == '\0') return nullptr;
    // A name of 8 bytes or more compares its rest in the slots whose word matches.
    int whole;
    const uint64_t want = name_word(name, &whole);
    for (size_t i = next_match(0, want); i < vars_high; i = next_match(i + 1, want)) {
        if (whole || strcmp(vars[i].name + sizeof want, name + sizeof want) == 0) return &vars[i];
    }
    if (!create) return nullptr;
    size_t i = first_free();
    if (i == vars_high) {
        if (vars_high == MAX_VARS) return nullptr;
        vars_high++;
    }
    // The slot is zero throughout already: write only the name and the flag.
    size_t len = strnlen(name, NAME_SIZE - 1);  // callers pass at most 127 bytes
    memcpy(vars[i].name, name, len);
    vars[i].in_use = 1;
    words[i] = want;
    return &vars[i];
}

void free_var(VarSlot *slot) {
    size_t i = (size_t)(slot - vars);
    // Bytes past the name's NUL are zero, and no value was longer than value_ends: past
    // it, nothing but a NUL was ever written.
    memset(slot->name, 0, strnlen(slot->name, NAME_SIZE));
    memset(slot->value, 0, value_ends[i]);
    slot->in_use = 0;
    words[i] = 0;
    value_ends[i] = 0;
}

void set_var_value(VarSlot *slot, const char *text) {
    // Copied and measured in one pass, byte by byte: the text was mostly written just
    // before, and a measure with wide loads would wait for those writes to land. The
    // text never starts in front of the value it replaces, so a forward copy is safe.
    size_t len = 0;
    while (len < VALUE_SIZE - 1 && text[len] != '\0') {  // values are cut to 4095 bytes
        slot->value[len] = text[len];
        len++;
    }
    slot->value[len] = '\0';
    var_value_written(slot, len);
}

void var_value_written(VarSlot *slot, size_t len) {
    size_t i = (size_t)(slot - vars);
    if (len > value_ends[i]) value_ends[i] = (uint16_t)len;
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
    memset(words, 0, sizeof words);
    memset(value_ends, 0, sizeof value_ends);
    vars_high = 0;
}
