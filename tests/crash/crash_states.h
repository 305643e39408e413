// crash_states.h - what a folder may hold after a power cut in the middle of a run.
//
// A run's file-system operations, as fault_shim.cpp records them, are read into
// operations on one folder (TraceReader). For a power cut after the first `cut` of them,
// a persistence model says which of them the disk has kept; crash_states builds every
// folder that the model allows, or a seeded sample of them where it allows too many.
#ifndef PELLUX_CRASH_STATES_H
#define PELLUX_CRASH_STATES_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A folder's files: name to bytes. Sub-folders are not modelled.
using Folder = std::map<std::string, std::string>;

enum class OpKind {
    Create,      // `name` now names the new, empty file `file`
    Write,       // `bytes` written into `file` at `offset`
    Truncate,    // `file` cut or extended to `offset` bytes
    SyncFile,    // fsync or fdatasync of `file`: its data so far is on the disk
    SyncFolder,  // fsync of the folder: its names so far are on the disk
    Rename,      // `name` moves to `to`, replacing what `to` named
    Unlink,      // `name` is gone
    Other,       // an open or close that changes nothing; a place to cut all the same
};

struct FsOp {
    OpKind kind = OpKind::Other;
    int file = -1;
    std::string name;
    std::string to;
    long long offset = 0;
    std::string bytes;
    std::string text;  // the operation as a person reads it, for reports
};

// Reads the records of runs in the folder `root`, one run after another. Files are
// numbered: those of the folder before the first run from 0 in name order, each created
// one after them.
class TraceReader {
   public:
    TraceReader(const std::string &root, const Folder &initial);
    // Appends the operations of one run's records on the folder to `ops`. Operations on
    // files elsewhere are left out. false, with the reason in *error, when a record
    // cannot be read or does something the models do not cover.
    bool read_run(const std::string &records, std::vector<FsOp> *ops, std::string *error);

   private:
    std::string root_;
    std::map<std::string, int> names_;  // name in the folder to file number
    int next_file_;
};

enum class Model {
    // Names (create, rename, unlink) reach the disk in order, all of them. The data
    // written to a file since its last sync may be missing, or there only as a prefix of
    // its writes.
    Ordered,
    // As Ordered, and the names that no sync of the folder covers may be lost (the latest
    // of them, in order); the data written to a file since its last sync reaches the disk
    // as any subset of its 4096-byte blocks.
    Weak,
};

constexpr long long BLOCK = 4096;

struct CrashStates {
    std::vector<Folder> folders;  // distinct
    double allowed = 0;           // how many choices the model allows, before sampling
    bool sampled = false;
};

// The folders that `model` allows when the power is cut after the first `cut` of `ops`,
// `initial` being on the disk before them (its files numbered as TraceReader does). Each outcome
// for the names (which of the uncovered creates and renames the disk kept) has an equal share of
// `cap`; where it allows more choices of unsynced data than its share, that many are drawn with
// `seed`, besides the choices that keep none of it and all of it.
CrashStates crash_states(const Folder &initial, const std::vector<FsOp> &ops, size_t cut,
                         Model model, size_t cap, uint64_t seed);

const char *model_name(Model model);

#endif
