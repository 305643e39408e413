// store_text.h - what the store file's reader and writer share: the buffer size, the byte
// classes of the text, and the entry tokenizer that both the lookup and the copy pass of a
// save take their entries from. Private to store_read.cpp, store_lookup.cpp and
// store_write.cpp.
//
// The text is read by tolerant rules: a key is the text between two double quotes, then
// come any colons and white space, then a value, quoted (with backslash escapes) or bare (up
// to ',', '}' or white space). The text ends at its first NUL byte. A save writes JSON, and
// a JSON object of text and number values reads by these rules as JSON means it, but for a
// key that stands twice: the first entry counts here, the last one in JSON tools.
#ifndef PELLUX_STORE_TEXT_H
#define PELLUX_STORE_TEXT_H

#include "pellux.h"

#include <cstddef>

// The fuzz build makes the buffers tiny, so that entries straddle their ends everywhere.
#ifndef PELLUX_STORE_BUFFER_SIZE
#define PELLUX_STORE_BUFFER_SIZE ((size_t)64 * 1024)
#endif
constexpr size_t STORE_BUFFER_SIZE = PELLUX_STORE_BUFFER_SIZE;
// The reader holds twice a write's worth: one read of it is the block that cat and cp use.
constexpr size_t STORE_READ_SIZE = 2 * STORE_BUFFER_SIZE;
static_assert(STORE_READ_SIZE >= 2, "an escape pair must fit the reader's buffer");

// Byte classes, for the scans that look at every byte of a short stretch: a table lookup
// a byte costs less than setting up a library scan for a few bytes.
enum : unsigned char {
    IS_SPACE = 1,      // white space of the POSIX locale
    IS_COLON = 2,      // stands, with white space, between a key and its value
    IS_SEPARATOR = 4,  // ',', '{' and '}': what a save allows, with white space, between entries
    ENDS_BARE = 8,     // ',', '}' and white space end a bare value
    IS_END = 16,       // the NUL after the buffered bytes
};

struct ByteClasses {
    unsigned char of[256];
};

constexpr ByteClasses make_byte_classes() {
    ByteClasses t{};
    const char spaces[] = " \t\n\v\f\r";
    for (const char *p = spaces; *p; p++)
        t.of[(unsigned char)*p] = IS_SPACE | ENDS_BARE;
    t.of[(unsigned char)':'] = IS_COLON;
    t.of[(unsigned char)','] = IS_SEPARATOR | ENDS_BARE;
    t.of[(unsigned char)'{'] = IS_SEPARATOR;
    t.of[(unsigned char)'}'] = IS_SEPARATOR | ENDS_BARE;
    t.of[0] = IS_END;
    return t;
}

inline constexpr ByteClasses BYTE_CLASSES = make_byte_classes();

inline int class_of(const char *p) {
    return BYTE_CLASSES.of[(unsigned char)*p];
}

// One entry of the text, as next_entry found it. Its bytes lie in the reader's buffer and
// stay there until the next call of next_entry or next_value_part.
struct StoreEntry {
    // The key's bytes, without quotes: where they stand in the buffer, or, when the key
    // lay across two reads, a copy the reader took aside.
    const char *key;
    size_t key_len;
    // The value's bytes as they stand, a quoted one with its quotes: all of them, or, when
    // the value is longer than the buffer, the first part, next_value_part giving the rest.
    const char *value;
    size_t value_len;
    int quoted;  // the value began with a double quote
    int closed;  // a quoted value's last part ends with its closing quote
    int more;    // the value goes on after this part
};

// Reads the text of an open file through one static buffer, refilled by sliding the unread
// tail to its front, so that an entry lies whole in the buffer unless it is longer.
struct StoreReader {
    int fd;
    const char *text;  // the buffer
    size_t pos;        // the next unread byte: the end of the entry last taken
    size_t len;        // the bytes buffered, a NUL and a double quote after them
    int ended;         // nothing more will be read: the end of the file, a NUL byte, a read error
    int strict;        // a save's reader: what it could not copy whole fails it
    int failed;        // a read error, or (strict) a text that cannot be copied whole
    // The key the reader's owner is after: an entry of that key is never passed over.
    const char *name;
    size_t name_len;
    // Entries that stand as a save writes them after another entry (",\n  \"", the key,
    // "\": ", a value whole in the buffer) are passed over: their bytes, with what stands
    // before them, are handed to `pass` in runs, in order, before the entry that
    // next_entry gives next and before the buffer's bytes move. `passed` is where the run
    // not yet handed out begins.
    size_t passed;
    void (*pass)(void *ctx, const char *bytes, size_t len);
    // Called before the buffer's bytes move or are dropped, for whoever still holds a
    // pointer into them (the copy pass and the run of bytes it has yet to write).
    void (*before_slide)(void *ctx);
    void *ctx;
    char key_copy[NAME_SIZE];  // the key of the entry last taken, when it is taken aside
};

// Starts reading the text of `fd`; `strict` for a save; `name` is the key the owner is after.
void start_reader(StoreReader *r, int fd, int strict, const char *name);
// The next entry of the text in *e, after passing over those in the written layout (see
// StoreReader). 1 with an entry; 0 at the end of the text, or when a strict reader refuses
// the text or reading failed (then r->failed is set). Lookups: a quoted stretch of
// NAME_SIZE bytes or more is no key, and the search goes on after it; a quoted value may
// run to the end of the text. Strict: only white space, ',', '{' and '}' may stand before
// a key, every key is closed and shorter than NAME_SIZE bytes, every quoted value closed,
// and the text holds no NUL byte; anything else fails the reader.
int next_entry(StoreReader *r, StoreEntry *e);
// The next part of the value of the entry last taken, in e->value and e->value_len (with
// e->closed and e->more set as for the first part), when e->more was set. 0 when reading
// failed or a strict reader refuses the rest. The key is gone once the next part is read.
// A part never ends between a backslash and the byte it escapes, unless the text ends there.
int next_value_part(StoreReader *r, StoreEntry *e);
// Fails a strict reader: the text holds something a save cannot carry over whole.
void refuse_text(StoreReader *r);

// 1 when the `len` bytes at `key` are the `name_len` bytes of `name`.
inline int same_key(const char *key, size_t len, const char *name, size_t name_len) {
    if (len != name_len) return 0;
    for (size_t i = 0; i < len; i++) {
        if (key[i] != name[i]) return 0;
    }
    return 1;
}

#endif
