// fuzz_store.cpp - the store scanners on an arbitrary store file.
//
// An input is KEY NUL VALUE NUL FILE. KEY is made a valid name of at most 127 bytes (its
// other bytes dropped, a 'k' put in front when it would not start with a letter or '_'),
// VALUE is cut to 4095 bytes, and FILE becomes the store file; an input with fewer than
// two NUL bytes has no store file. In an empty scratch directory the target then saves
// (KEY, VALUE) and looks keys up before and after.
//
// The model below splits the store text into entries by the plain rules, byte by byte, and
// undoes a quoted value's JSON escapes over the whole value at once. The fuzz build's store
// buffers hold a few bytes, so that the tokenizer's steps, the entries it passes over, a
// value taken in parts and an escape that lies across two parts all meet the buffer's end
// in every place of an entry; the result must be the model's. Checked:
// - a save succeeds exactly when the old text can be carried over whole: nothing but
//   entries and white space, ',', '{' and '}' between them, no NUL byte, every key shorter
//   than 128 bytes and closed, every quoted value closed, and no bare value that opens
//   with '{' or '[' (also under KEY, whose entry would be cut apart as it is left out). A
//   refused save leaves the store byte for byte as it was and no temporary file;
// - a save that succeeds leaves no temporary file, and writes exactly "{\n", each entry
//   the copy pass keeps in the written layout with its value's bytes as they stood, the
//   new entry last (bare when VALUE is a JSON number in range, else quoted as JSON), and
//   "\n}\n"; saving the same again gives the same bytes;
// - a lookup, before and after the save, finds each key with the first 4095 bytes of the
//   decoded value of its first entry (the scan passes over the rest of a long value, so no
//   key is ever read from inside one), and the saved key with VALUE itself;
// - the first save once more through links (check_links): a symbolic link at the store
//   path is written through exactly as a plain store and kept, and a second hard link at
//   the temporary path fails the save with both files as they were; so does a second hard
//   link of the store itself. A leftover temporary file, held open, is removed and never
//   written into: the save gives the plain save's bytes, and the held file keeps its own.
#include "../support/store_model.h"
#include "fuzz_support.h"
#include "pellux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using store_model::copyable;
using store_model::Entry;
using store_model::expected_store;
using store_model::kept_entries;
using store_model::scan_entries;

const char STORE[] = ".pellux_store.json";
const char STORE_TMP[] = ".pellux_store.json.tmp";
const size_t MAX_CHECKED_KEYS = 32;  // lookups per input; each one opens the file

bool lookup(const std::string &key, std::string *value) {
    std::unique_ptr<char[]> out(new char[VALUE_SIZE]);
    size_t len = VALUE_SIZE;
    if (!store_lookup(key.c_str(), out.get(), &len)) return false;
    FUZZ_CHECK(len < VALUE_SIZE && out[len] == '\0', key);
    value->assign(out.get(), len);
    return true;
}

// Looks up the first entry of each key, in order: its value cut to 4095 bytes. `name`
// must then be found with `name_value`, or not at all when that is null.
void check_lookups(const std::vector<Entry> &entries, const std::string &name,
                   const std::string *name_value) {
    std::set<std::string> seen;
    for (const Entry &e : entries) {
        if (!seen.insert(e.key).second || seen.size() > MAX_CHECKED_KEYS) continue;
        std::string got;
        FUZZ_CHECK(lookup(e.key, &got), e.key);
        FUZZ_CHECK(got == e.decoded.substr(0, VALUE_SIZE - 1), e.key);
    }
    if (seen.count(name)) return;
    std::string got;
    bool found = lookup(name, &got);
    FUZZ_CHECK(found == (name_value != nullptr), name);
    if (found) FUZZ_CHECK(got == *name_value, name);
}

// KEY as a valid name of at most 127 bytes.
std::string as_name(const std::string &key) {
    std::string name;
    for (unsigned char c : key) {
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (letter || c == '_' || (c >= '0' && c <= '9')) name += (char)c;
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "k" + name;
    return name.substr(0, NAME_SIZE - 1);
}

void save(const std::string &name, const std::string &value, std::string *written) {
    FUZZ_CHECK(store_save(name.c_str(), value.c_str()) == 1, name);
    std::string tmp;
    FUZZ_CHECK(!read_whole(STORE_TMP, &tmp), "temporary file left behind");
    FUZZ_CHECK(read_whole(STORE, written), "no store file after a save");
}

void check_input(const std::string &name, const std::string &value, const std::string *file) {
    std::vector<Entry> old;
    if (file) {
        write_whole(STORE, *file);
        old = scan_entries(*file);
    }
    check_lookups(old, name, nullptr);

    if (file && !copyable(*file)) {
        FUZZ_CHECK(store_save(name.c_str(), value.c_str()) == 0, "a save that drops bytes");
        std::string tmp, after;
        FUZZ_CHECK(!read_whole(STORE_TMP, &tmp), "temporary file left behind");
        FUZZ_CHECK(read_whole(STORE, &after) && after == *file, "refused save changed the store");
        check_lookups(old, name, nullptr);
        return;
    }
    std::string written;
    save(name, value, &written);
    std::vector<Entry> kept = kept_entries(old, name);
    FUZZ_CHECK(written == expected_store(kept, name, value), written);

    check_lookups(kept, name, &value);

    std::string again;
    save(name, value, &again);
    FUZZ_CHECK(again == written, again);
}

// ---- links at the store's paths ----

bool is_symlink(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// The first save of the input once more, through links. With the store path a symbolic
// link to shared/store.json, the save must do to that file exactly what it does to a
// plain store file (succeed or refuse, and the same bytes), keep the link, and leave no
// temporary file; with no file behind the link, it must fail and create nothing. With a
// second hard link planted at the temporary path, the save must fail and leave that
// link's file and the store as they were.
void check_links(const std::string &name, const std::string &value, const std::string *file) {
    const char SHARED[] = "shared/store.json";
    const char SHARED_TMP[] = "shared/store.json.tmp";
    std::string plain_bytes, bytes;
    unlink(STORE);
    unlink(STORE_TMP);
    if (file) write_whole(STORE, *file);
    int plain = store_save(name.c_str(), value.c_str());
    FUZZ_CHECK(read_whole(STORE, &plain_bytes), "no store after a plain save");
    unlink(STORE);

    FUZZ_CHECK(mkdir("shared", 0700) == 0, "mkdir shared");
    if (file) write_whole(SHARED, *file);
    FUZZ_CHECK(symlink(SHARED, STORE) == 0, "symlink");
    int linked = store_save(name.c_str(), value.c_str());
    FUZZ_CHECK(linked == (file ? plain : 0), "a save through a link differs from a plain one");
    FUZZ_CHECK(read_whole(SHARED, &bytes) == (file != nullptr), "a file made behind the link");
    if (file) FUZZ_CHECK(bytes == plain_bytes, bytes);
    FUZZ_CHECK(is_symlink(STORE), "the link at the store path was replaced");
    FUZZ_CHECK(!read_whole(SHARED_TMP, &bytes) && !read_whole(STORE_TMP, &bytes),
               "temporary file left behind");
    unlink(STORE);
    unlink(SHARED);

    const std::string other = "another file's bytes";
    write_whole("other", other);
    if (file) write_whole(STORE, *file);
    FUZZ_CHECK(link("other", STORE_TMP) == 0, "link");
    FUZZ_CHECK(store_save(name.c_str(), value.c_str()) == 0, "a save through a second link");
    FUZZ_CHECK(read_whole("other", &bytes) && bytes == other, bytes);
    FUZZ_CHECK(read_whole(STORE, &bytes) == (file != nullptr), "store made or lost");
    if (file) FUZZ_CHECK(bytes == *file, "the store changed");
    unlink(STORE_TMP);
    unlink("other");

    // A leftover of a killed run, which someone holds open: removed under the lock, never
    // written into, and the save is the plain one.
    const std::string leftover = "a killed run's bytes";
    write_whole(STORE_TMP, leftover);
    int held = open(STORE_TMP, O_RDONLY);
    FUZZ_CHECK(held >= 0, "open the leftover");
    unlink(STORE);
    if (file) write_whole(STORE, *file);
    FUZZ_CHECK(store_save(name.c_str(), value.c_str()) == plain, "a save over a leftover");
    FUZZ_CHECK(read_whole(STORE, &bytes) && bytes == plain_bytes, bytes);
    FUZZ_CHECK(!read_whole(STORE_TMP, &bytes), "temporary file left behind");
    char got[64];
    ssize_t n = pread(held, got, sizeof got, 0);
    close(held);
    FUZZ_CHECK(n == (ssize_t)leftover.size() && memcmp(got, leftover.data(), leftover.size()) == 0,
               "the held leftover was written into");

    // A store with a second name would lose it to the rename: refused, both as they were.
    if (!file) return;
    write_whole(STORE, *file);
    FUZZ_CHECK(link(STORE, "other") == 0, "link");
    FUZZ_CHECK(store_save(name.c_str(), value.c_str()) == 0, "a save of a store of two links");
    FUZZ_CHECK(read_whole(STORE, &bytes) && bytes == *file, "the store changed");
    FUZZ_CHECK(!read_whole(STORE_TMP, &bytes), "temporary file left behind");
    unlink("other");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const ScratchDir scratch;
    static const bool ready = (memcpy(source_path, "prog.pellux", 12), true);
    (void)ready;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nul1 = input.find('\0');
    size_t nul2 = nul1 == std::string::npos ? nul1 : input.find('\0', nul1 + 1);
    std::string name = as_name(input.substr(0, nul1));
    std::string value;
    if (nul1 != std::string::npos) value = input.substr(nul1 + 1, nul2 - nul1 - 1);
    value = value.substr(0, VALUE_SIZE - 1);
    std::string file = nul2 == std::string::npos ? "" : input.substr(nul2 + 1);

    scratch.enter();
    check_input(name, value, nul2 == std::string::npos ? nullptr : &file);
    check_links(name, value, nul2 == std::string::npos ? nullptr : &file);
    scratch.leave();
    return 0;
}
