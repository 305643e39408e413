// crash_states.cpp - reading the recorder's records, and the crash states of the models.
#include "crash_states.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

namespace {

// Turns recorded system calls into operations on one folder, then builds the folder contents that
// a power cut after a given number of them could leave. read_run gives files numbers that outlive
// renames, and everything after it keys data by number and not by name. crash_states splits the
// operations before the cut into synced and unsynced (read_prefix), replays the names
// (names_after), and cuts unsynced data into pieces (pieces_of). Each choice of pieces to keep is
// then applied over the synced bytes (content). The file numbering is worked out again from the
// initial folder, so reader and builder must be given the same one.
constexpr int FOLDER = -1;  // a descriptor open on the folder itself

// Undoes the recorder's %XX escapes.
std::string unescape_path(const std::string &text) {
    // A '%' with fewer than two characters after it is copied as it stands.
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += (char)std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An empty last field is dropped and an empty line gives no fields at all, so the field counts
// that read_run tests do not match a record whose last field is empty.
std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// Where a recorded path lies: the folder itself, a file in it (with its name), or
// elsewhere.
enum class Place { Folder, Inside, Elsewhere };

// Compares text only and never looks at the disk, so it also works for files that are gone by now.
// With root /tmp/box, "/tmp/box/." is the Folder, "/tmp/box/./x" is Inside with name x, and
// "/tmp/box/sub/x" is Elsewhere, since its parent is not the root itself. `*name` is set for
// Inside alone.
Place place_of(const std::string &root, const std::string &recorded, std::string *name) {
    std::filesystem::path p = std::filesystem::path(unescape_path(recorded)).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == root) return Place::Folder;
    p = text;
    if (p.parent_path().string() != root) return Place::Elsewhere;
    *name = p.filename().string();
    return Place::Inside;
}

}  // namespace

// The root is made canonical because place_of compares it as text with the recorded paths. The map
// iterates in name order, which gives the numbering that names_after and crash_states repeat.
TraceReader::TraceReader(const std::string &root, const Folder &initial)
    : root_(std::filesystem::weakly_canonical(root).lexically_normal().string()), next_file_(0) {
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    for (const auto &entry : initial)
        names_[entry.first] = next_file_++;
}

// Descriptors are forgotten between calls, while names_ and next_file_ carry over, so runs must be
// read in the order they happened. On failure, the operations read before the bad record stay in
// `ops`.
bool TraceReader::read_run(const std::string &records, std::vector<FsOp> *ops, std::string *error) {
    // Maps to a number, not a name, so a write through a descriptor still reaches its file after a
    // rename or unlink. File numbers start at 0 and cannot clash with FOLDER.
    std::map<int, int> fds;               // descriptor to file number, or FOLDER
    std::map<int, std::string> fd_names;  // descriptor to the name it was opened by
    size_t at = 0;
    while (at < records.size()) {
        size_t end = records.find('\n', at);
        if (end == std::string::npos) {
            *error = "a record without its line feed at byte " + std::to_string(at);
            return false;
        }
        std::string line = records.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> f = split_tabs(line);
        const std::string &what = f.empty() ? line : f[0];
        auto fd_at = [&](size_t i) { return std::atoi(f[i].c_str()); };
        auto tracked = [&](size_t i) { return fds.count(fd_at(i)) != 0; };
        FsOp op;
        if (what == "write" && f.size() == 4) {
            // The written bytes follow the header line and may hold line feeds themselves, so they
            // are taken by length and only the closing line feed is checked.
            size_t len = std::strtoull(f[3].c_str(), nullptr, 10);
            if (at + len + 1 > records.size() || records[at + len] != '\n') {
                *error = "a write record shorter than its length: " + line;
                return false;
            }
            op.bytes = records.substr(at, len);
            // Steps over the bytes before the descriptor is looked up: a skipped write to a file
            // elsewhere must not have its data read as the next record.
            at += len + 1;
            if (!tracked(1) || fds[fd_at(1)] == FOLDER) continue;
            op.kind = OpKind::Write;
            op.file = fds[fd_at(1)];
            op.offset = std::strtoll(f[2].c_str(), nullptr, 10);
            op.text =
                "write " + std::to_string(len) + " bytes at " + f[2] + " to " + fd_names[fd_at(1)];
        } else if (what == "open" && f.size() == 5) {
            std::string name;
            Place place = place_of(root_, f[4], &name);
            int fd = fd_at(1);
            // Done before the path is judged: a reused descriptor number that now stands for a
            // file elsewhere would otherwise pass its writes on to the earlier file.
            fds.erase(fd);
            if (place == Place::Elsewhere) continue;
            if (place == Place::Folder) {
                fds[fd] = FOLDER;
                fd_names[fd] = "the folder";
                op.kind = OpKind::Other;
                op.text = "open the folder";
            } else if (f[2] == "1") {
                op.kind = OpKind::Create;
                op.name = name;
                // A created name gets a fresh number even if it was used before, so data of an
                // earlier file of that name cannot leak into the new one.
                op.file = names_[name] = next_file_++;
                op.text = "create " + name;
            } else if (!names_.count(name)) {
                *error = "an open of a file that the folder never held: " + line;
                return false;
            } else {
                op.file = names_[name];
                // An open that empties the file is a truncation to the default offset, 0.
                op.kind = f[3] == "1" ? OpKind::Truncate : OpKind::Other;
                op.text = (f[3] == "1" ? "open and empty " : "open ") + name;
            }
            if (place == Place::Inside) {
                fds[fd] = names_[name];
                fd_names[fd] = name;
            }
        } else if (what == "ftruncate" && f.size() == 3) {
            if (!tracked(1) || fds[fd_at(1)] == FOLDER) continue;
            op.kind = OpKind::Truncate;
            op.file = fds[fd_at(1)];
            op.offset = std::strtoll(f[2].c_str(), nullptr, 10);
            op.text = "ftruncate " + fd_names[fd_at(1)] + " to " + f[2];
        } else if ((what == "fsync" || what == "fdatasync") && f.size() == 2) {
            if (!tracked(1)) continue;
            op.file = fds[fd_at(1)];
            op.kind = op.file == FOLDER ? OpKind::SyncFolder : OpKind::SyncFile;
            op.text = what + " " + fd_names[fd_at(1)];
        } else if (what == "close" && f.size() == 2) {
            if (!tracked(1)) continue;
            op.kind = OpKind::Other;
            op.text = "close " + fd_names[fd_at(1)];
            fds.erase(fd_at(1));
        } else if (what == "dup" && f.size() == 3) {
            int to = fd_at(2);
            fds.erase(to);
            if (!tracked(1)) continue;
            fds[to] = fds[fd_at(1)];
            fd_names[to] = fd_names[fd_at(1)];
            // A duplicated descriptor adds no operation, so it gives no extra place to cut, unlike
            // a close.
            continue;
        } else if (what == "rename" && f.size() == 3) {
            std::string from, to;
            Place a = place_of(root_, f[1], &from);
            Place b = place_of(root_, f[2], &to);
            if (a == Place::Elsewhere && b == Place::Elsewhere) continue;
            // A move across the folder's border would bring in a file whose bytes were not
            // recorded, or take one out of sight, so it is an error and not skipped.
            if (a != Place::Inside || b != Place::Inside || !names_.count(from)) {
                *error = "a rename that the models do not cover: " + line;
                return false;
            }
            op.kind = OpKind::Rename;
            op.name = from;
            op.to = to;
            op.text = "rename " + from + " to " + to;
            // Only the number moves. The file's writes and syncs are filed under that number and
            // follow it to the new name.
            names_[to] = names_[from];
            names_.erase(from);
        } else if (what == "unlink" && f.size() == 2) {
            std::string name;
            if (place_of(root_, f[1], &name) != Place::Inside) continue;
            op.kind = OpKind::Unlink;
            op.name = name;
            op.text = "unlink " + name;
            names_.erase(name);
        } else {
            *error = "an unknown record: " + line;
            return false;
        }
        ops->push_back(op);
    }
    return true;
}

const char *model_name(Model model) {
    return model == Model::Ordered ? "ordered" : "weak";
}

namespace {

// A part of an unsynced change that reaches the disk or does not: a whole write or
// truncation, or under Weak the part of a write that falls into one block.
struct Piece {
    // Points into the caller's operations, which must outlive the piece. `from` and `to` are
    // offsets in the file, `to` excluded; for a truncation both equal the new length.
    const FsOp *op;
    long long from;
    long long to;
};

// Pieces must be applied in recorded order, since a later one may overwrite or cut off what an
// earlier one left.
void apply(std::string *data, const Piece &p) {
    if (p.op->kind == OpKind::Truncate) {
        data->resize((size_t)p.op->offset, '\0');
        return;
    }
    // Fills the hole left by lost pieces with zeros: if only bytes 8192 to 10000 of a 10000-byte
    // write at 0 are kept in an empty file, the first 8192 read as zero.
    if ((long long)data->size() < p.to) data->resize((size_t)p.to, '\0');
    data->replace((size_t)p.from, (size_t)(p.to - p.from), p.op->bytes,
                  (size_t)(p.from - p.op->offset), (size_t)(p.to - p.from));
}

std::vector<Piece> pieces_of(const std::vector<const FsOp *> &changes, Model model) {
    std::vector<Piece> pieces;
    for (const FsOp *op : changes) {
        long long end = op->offset + (long long)op->bytes.size();
        if (op->kind == OpKind::Truncate || model == Model::Ordered) {
            pieces.push_back({op, op->offset, end});
            continue;
        }
        for (long long from = op->offset; from < end;) {
            // Cuts at block borders of the file, not of the write: 200 bytes at offset 4000 give
            // the pieces 4000-4096 and 4096-4200, which can be lost separately.
            long long to = std::min(end, (from / BLOCK + 1) * BLOCK);
            pieces.push_back({op, from, to});
            from = to;
        }
    }
    return pieces;
}

// What the prefix of the operations leaves to choose from.
struct Prefix {
    // These pointers, like those in the maps below, refer to the caller's operations. The maps are
    // keyed by file number.
    std::vector<const FsOp *> names;  // create, rename and unlink, in order
    size_t covered = 0;               // how many of them a sync of the folder covers
    std::map<int, std::vector<const FsOp *>> synced;
    std::map<int, std::vector<const FsOp *>> unsynced;
};

// A `cut` beyond the end counts as all operations.
Prefix read_prefix(const std::vector<FsOp> &ops, size_t cut) {
    Prefix p;
    for (size_t i = 0; i < cut && i < ops.size(); i++) {
        const FsOp &op = ops[i];
        switch (op.kind) {
            case OpKind::Create:
            case OpKind::Rename:
            case OpKind::Unlink:
                p.names.push_back(&op);
                break;
            case OpKind::SyncFolder:
                // Covers every name operation so far; those that follow stay uncovered until the
                // next sync of the folder.
                p.covered = p.names.size();
                break;
            case OpKind::Write:
            case OpKind::Truncate:
                p.unsynced[op.file].push_back(&op);
                break;
            case OpKind::SyncFile: {
                // Moves the file's pending changes behind those already synced, which keeps their
                // recorded order. Other files' changes stay unsynced.
                std::vector<const FsOp *> &done = p.synced[op.file];
                std::vector<const FsOp *> &todo = p.unsynced[op.file];
                done.insert(done.end(), todo.begin(), todo.end());
                todo.clear();
                break;
            }
            case OpKind::Other:
                break;
        }
    }
    return p;
}

// The names after the first `kept` name operations: name to file number.
std::map<std::string, int> names_after(const Folder &initial, const Prefix &p, size_t kept) {
    std::map<std::string, int> names;
    int n = 0;
    for (const auto &entry : initial)
        names[entry.first] = n++;
    for (size_t i = 0; i < kept; i++) {
        const FsOp &op = *p.names[i];
        if (op.kind == OpKind::Create) {
            names[op.name] = op.file;
        } else if (op.kind == OpKind::Rename) {
            // Only a prefix is replayed, so whatever gave the source its name has been replayed
            // already.
            names[op.to] = names[op.name];
            names.erase(op.name);
        } else {
            names.erase(op.name);
        }
    }
    return names;
}

// One file whose unsynced pieces are to be chosen.
struct Open {
    std::string name;
    std::string base;  // its synced bytes
    std::vector<Piece> pieces;
};

// Three pieces give 4 options under Ordered (keep 0 to 3 of them) and 8 under Weak. A double,
// because the powers of two can outgrow any integer type.
double options_of(const Open &o, Model model) {
    return model == Model::Ordered ? (double)o.pieces.size() + 1
                                   : std::ldexp(1.0, (int)o.pieces.size());
}

// Which pieces of `o` option number `option` keeps: a prefix under Ordered, the bits of
// the number under Weak.
std::vector<char> keep_of(const Open &o, Model model, uint64_t option) {
    std::vector<char> keep(o.pieces.size());
    for (size_t i = 0; i < keep.size(); i++) {
        keep[i] = model == Model::Ordered ? i < option : (option >> i) & 1;
    }
    return keep;
}

// Under Weak each piece draws its own bit, as there may be more pieces than one random number has
// bits.
std::vector<char> random_keep(const Open &o, Model model, std::mt19937_64 *rng) {
    if (model == Model::Ordered) return keep_of(o, model, (*rng)() % (o.pieces.size() + 1));
    std::vector<char> keep(o.pieces.size());
    for (char &k : keep)
        k = (*rng)() & 1;
    return keep;
}

std::string content(const std::string &base, const std::vector<Piece> &pieces,
                    const std::vector<char> &keep) {
    std::string data = base;
    for (size_t i = 0; i < pieces.size(); i++) {
        if (keep[i]) apply(&data, pieces[i]);
    }
    return data;
}

}  // namespace

// First works out, for each possible outcome of the names, the fixed files and the open choices;
// then lists or samples the choices of each outcome.
CrashStates crash_states(const Folder &initial, const std::vector<FsOp> &ops, size_t cut,
                         Model model, size_t cap, uint64_t seed) {
    Prefix p = read_prefix(ops, cut);
    std::vector<std::string> initial_data;
    for (const auto &entry : initial)
        initial_data.push_back(entry.second);

    // For each number of name operations kept, the folder it gives with only synced data
    // and the files whose unsynced data is to be chosen.
    struct Names {
        Folder fixed;
        std::vector<Open> open;
        // The product over the open files, whose choices are independent. It stays 1 when nothing
        // is unsynced, which gives exactly one folder.
        double options = 1;
    };
    std::vector<Names> choices;
    CrashStates out;
    // Ordered keeps all names, so there is a single outcome. Weak may lose any number of the
    // latest uncovered ones: with 5 name operations and 3 covered, it tries 3, 4 and 5.
    size_t least = model == Model::Ordered ? p.names.size() : p.covered;
    for (size_t kept = least; kept <= p.names.size(); kept++) {
        Names n;
        for (const auto &entry : names_after(initial, p, kept)) {
            int file = entry.second;
            // Numbers past the initial files belong to files created during the runs, which start
            // empty.
            std::string base = file < (int)initial_data.size() ? initial_data[(size_t)file] : "";
            // Synced changes are all applied, so there is no need to split them into blocks,
            // whatever the model.
            for (const Piece &piece : pieces_of(p.synced[file], Model::Ordered))
                apply(&base, piece);
            std::vector<Piece> pieces = pieces_of(p.unsynced[file], model);
            if (pieces.empty()) {
                n.fixed[entry.first] = base;
                continue;
            }
            n.open.push_back({entry.first, base, pieces});
            n.options *= options_of(n.open.back(), model);
        }
        // Counts choices, not folders: different choices can give the same bytes, so this may
        // exceed the number of distinct folders.
        out.allowed += n.options;
        choices.push_back(n);
    }

    std::set<Folder> seen;
    auto add = [&](const Names &n, const std::vector<std::vector<char>> &keeps) {
        Folder folder = n.fixed;
        for (size_t i = 0; i < n.open.size(); i++) {
            folder[n.open[i].name] = content(n.open[i].base, n.open[i].pieces, keeps[i]);
        }
        // Keeps the first of equal folders, so the result is distinct and in a repeatable order.
        if (seen.insert(folder).second) out.folders.push_back(folder);
    };

    // Each outcome of the names gets an equal share of the cap: the rare outcome that loses
    // a rename is never crowded out by the many ways of losing blocks.
    size_t share = std::max<size_t>(1, cap / choices.size());
    // Mixing in the cut gives each cut its own draws, while the same seed and cut repeat the same
    // sample.
    std::mt19937_64 rng(seed * 1000003u + cut);
    for (const Names &n : choices) {
        if (n.options <= (double)share) {
            // A counter in mixed radix: one digit per file with unsynced data.
            std::vector<uint64_t> digit(n.open.size(), 0);
            for (;;) {
                std::vector<std::vector<char>> keeps;
                for (size_t i = 0; i < n.open.size(); i++) {
                    keeps.push_back(keep_of(n.open[i], model, digit[i]));
                }
                add(n, keeps);
                size_t i = 0;
                // Adds one and carries: a digit that reaches its file's option count returns to 0
                // and the next one steps. Files with 2 and 3 options give 6 combinations. Once the
                // carry passes the last digit all are done, at once if there are no open files.
                while (i < digit.size() && (double)++digit[i] >= options_of(n.open[i], model)) {
                    digit[i++] = 0;
                }
                if (i == digit.size()) break;
            }
            continue;
        }
        out.sampled = true;
        // The two extremes are added whatever the draws give, so a sampled outcome can yield up to
        // share + 2 folders.
        std::vector<std::vector<char>> none, all;
        for (const Open &o : n.open) {
            none.emplace_back(o.pieces.size(), 0);
            all.emplace_back(o.pieces.size(), 1);
        }
        add(n, none);
        add(n, all);
        // Draws may repeat, and add drops the repeats, so fewer than `share` new folders may come
        // out.
        for (size_t draw = 0; draw < share; draw++) {
            std::vector<std::vector<char>> keeps;
            for (const Open &o : n.open)
                keeps.push_back(random_keep(o, model, &rng));
            add(n, keeps);
        }
    }
    return out;
}
