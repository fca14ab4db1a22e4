// The name database's start-up and thread protocol, and its index of names by canonical SMILES.
#include "core/name_database.h"

#include <sys/stat.h>

#include <fstream>

// Maps SMILES strings to names, filled from a tab-separated index on a background thread. Startup
// joins any earlier thread, resets the state and runs the body, by default Load, which publishes
// its finished map under mutex_. Lookup finds nothing until loaded_ is set, so callers can ask at
// any time.
CNameDatabase nameDatabase;

CNameDatabase::~CNameDatabase() { Shutdown(); }

void CNameDatabase::Startup(const std::string& folder, ThreadBody body) {
    // Joined before mutex_ is taken, because the old body may need that lock to finish; assigning
    // over a joinable std::thread would also terminate the process.
    Shutdown();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder_ = ResolveInstallPath(folder);
        loaded_ = false;
        msgs_.Clear();
    }
    if (!body) body = [](CNameDatabase* db) { db->Load(); };
    thread_ = std::thread(std::move(body), this);
}

// Keeps names_ in memory; clearing the flag alone makes Lookup fail.
void CNameDatabase::MarkUnloaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
}

void CNameDatabase::Unload() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
    names_.clear();
}

bool CNameDatabase::Load() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_;
        loaded_ = false;
    }
    struct stat info {};
    const bool found = CUtf8::stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
    std::unordered_map<std::string, std::string> names;
    std::string bad;
    if (found) {
        // Read outside the lock: lookups on the GUI thread go on meanwhile and find nothing.
        std::ifstream in(folder + "/" + kNameIndexFile);
        std::string line;
        for (int number = 1; in && std::getline(in, line); ++number) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const size_t tab = line.find('\t');
            // Both fields must be non-empty: "CCO\tethanol" has its tab at 3 and passes, while
            // "CCO\t" fails since 3 + 1 equals its size. Only the first bad line is reported.
            if (tab == 0 || tab == std::string::npos || tab + 1 == line.size()) {
                if (bad.empty()) bad = Format("%s/%s line %d", folder.c_str(), kNameIndexFile, number);
                continue;
            }
            // emplace keeps the first name when a SMILES repeats; any further tab stays in the
            // name.
            names.emplace(line.substr(0, tab), line.substr(tab + 1));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!found) {
        msgs_.Push(kLevelNote, "The name database \"" + folder + "\" was not found; molecules are not named.",
                   "name_database", __LINE__);
        return false;
    }
    if (!bad.empty()) msgs_.Push(kLevelNote, "The name database has lines without a SMILES and a name: " + bad + ".",
                                 "name_database", __LINE__);
    names_ = std::move(names);
    loaded_ = true;
    return true;
}

// Waits for the body to return rather than cancelling it, so it must not be called with mutex_
// held.
void CNameDatabase::Shutdown() {
    if (thread_.joinable()) thread_.join();
}

// Returns a copy, so the caller can read it without the lock.
CMsgStack CNameDatabase::GetMsgStack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_;
}

bool CNameDatabase::Lookup(const std::string& smiles, std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    name.clear();
    if (!loaded_) return false;
    const auto found = names_.find(smiles);
    if (found == names_.end()) return false;
    name = found->second;
    return true;
}

bool CNameDatabase::IsLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

std::string CNameDatabase::GetFolder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}
