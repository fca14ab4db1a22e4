// The name database's start-up and thread protocol. Its entries come with the name data.
#include "core/name_database.h"

#include <sys/stat.h>

CNameDatabase nameDatabase;

CNameDatabase::~CNameDatabase() { Shutdown(); }

void CNameDatabase::Startup(const std::string& folder, ThreadBody body) {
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

void CNameDatabase::MarkUnloaded() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
}

// Entries are not kept yet, so unloading is marking.
void CNameDatabase::Unload() { MarkUnloaded(); }

bool CNameDatabase::Load() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folder = folder_;
        loaded_ = false;
    }
    struct stat info {};
    const bool found = CUtf8::stat(folder, &info) == 0 && S_ISDIR(info.st_mode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!found) {
        msgs_.Push(kLevelNote, "The name database \"" + folder + "\" was not found; molecules are not named.",
                   "name_database", __LINE__);
        return false;
    }
    loaded_ = true;
    return true;
}

void CNameDatabase::Shutdown() {
    if (thread_.joinable()) thread_.join();
}

CMsgStack CNameDatabase::GetMsgStack() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return msgs_;
}

bool CNameDatabase::Lookup(const std::string&, std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    name.clear();
    return false;  // no entries are kept yet: every SMILES is "not found", loaded or not
}

bool CNameDatabase::IsLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

std::string CNameDatabase::GetFolder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}
