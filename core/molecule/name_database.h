// The name database: loaded by a thread of its own, asked for names by SMILES on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/base/base.h"

class CMolecule;

// One entry of the name database: a molecule's name and CAS number, and where its framed record is (an entry
// file in the database folder and the byte offset of its frame); no file for a name alone.
struct CNameEntry {
    std::string name, cas, file;
    uint64_t offset = 0;
};
// The entries of one SMILES, in index order.
using CNameCluster = std::vector<CNameEntry>;

class CNameDatabase {
public:
    using ThreadBody = std::function<void(CNameDatabase*)>;

    CNameDatabase() = default;
    ~CNameDatabase();
    CNameDatabase(const CNameDatabase&) = delete;
    CNameDatabase& operator=(const CNameDatabase&) = delete;

    // Resolves `folder` (a relative one under the installation folder, never the working folder), marks the
    // database unloaded and starts the loader thread, which runs `body` with this database (a null body
    // runs Load). A running loader is joined first.
    void Startup(const std::string& folder, ThreadBody body = nullptr);
    void MarkUnloaded();
    void Unload();
    // Run by the loader thread: reads the folder; messages go to the database's own stack.
    bool Load();
    // Joins the loader thread; safe to call more than once.
    void Shutdown();

    // A copy of the loader's messages, taken under the database's lock.
    CMsgStack GetMsgStack() const;
    // The name of a molecule by its SMILES; false ("not found") while unloaded or loading.
    bool Lookup(const std::string& smiles, std::string& name) const;
    // Every entry of a SMILES (a copy: a reload may come at any time); empty when none or while unloaded.
    CNameCluster Lookup(const std::string& smiles) const;
    // The name and CAS number (empty when the list holds none) of a SMILES's first entry; an empty SMILES
    // (a molecule too large to write one) is never found.
    bool NameCASLookup(const std::string& smiles, std::string& name, std::string& cas) const;
    static const std::string& GetEntryFileName(const CNameEntry& entry) { return entry.file; }
    // The entry file in the database folder; empty for an entry without one.
    std::string GetEntryPath(const CNameEntry& entry) const;
    static uint64_t GetEntryOffset(const CNameEntry& entry) { return entry.offset; }

    bool IsLoaded() const;
    std::string GetFolder() const;

private:
    mutable std::mutex mutex_;  // guards everything below but the thread
    std::string folder_;
    bool loaded_ = false;
    CMsgStack msgs_;
    std::thread thread_;  // touched by the GUI thread only
    std::unordered_map<std::string, CNameCluster> entries_;  // by SMILES
};

// The index file of a name database folder: lines "SMILES<tab>name" or "SMILES<tab>name<tab>CAS<tab>entry
// file<tab>offset" (CAS may be empty), "#" comments.
constexpr char kNameIndexFile[] = "names.smi";

// One index line (no line end); false for a line that is no entry (a bad entry file name or offset too).
bool ParseNameIndexLine(const std::string& line, std::string& smiles, CNameEntry& entry);
// An entry file's name: a plain file name of the folder, no path.
bool IsEntryFileName(const std::string& name);

// A molecule for the database: its name and CAS number (may be empty).
struct CNameRecord {
    const CMolecule* molecule;
    std::string name, cas;
};
// Writes the molecules as framed records of one entry file of a database folder and indexes them under their
// SMILES: the entry file is replaced whole; the index keeps its lines for other files and replaces those of
// this one. Killed at any step, the index finds the entries it found before or the new ones, each at frames
// written for it; the next write completes or removes what was left. False with a message; the index then
// finds what it found before.
bool WriteFramedEntries(const std::string& folder, const std::string& file, const std::vector<CNameRecord>& records,
                        CMsgStack& msgs);

// Tests: the process ends (SIGKILL) just before the n-th step (a rename, a removal) of a write from now on.
void SetNameDatabaseKillForTest(int n);

extern CNameDatabase nameDatabase;
