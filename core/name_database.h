// The name database: loaded by a thread of its own, asked for names by SMILES on the GUI thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/base.h"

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

    bool IsLoaded() const;
    std::string GetFolder() const;

private:
    mutable std::mutex mutex_;  // guards everything below but the thread
    std::string folder_;
    bool loaded_ = false;
    CMsgStack msgs_;
    std::thread thread_;  // touched by the GUI thread only
    std::unordered_map<std::string, std::string> names_;  // SMILES -> name
};

// The index file of a name database folder: lines "SMILES<tab>name", "#" comments.
constexpr char kNameIndexFile[] = "names.smi";

extern CNameDatabase nameDatabase;
