// The analysis job folder: making it, the job archive's moves between the steps (their rules are core's),
// the RETURN file (read by the runtime's reader) and removing the folder.
#include "model/analysis/analysis_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/results/archive_files.h"
#include "core/base/base.h"
#include "runtime/return_file.h"

namespace {

// Manages one analysis run's private folder on disk. Prepare creates it and records its path, and
// the other methods find their files under that path. The step's "archive" is copied to "fort.11"
// for the step that follows, and a later merge reads both, so merging has to come before the next
// copy. Clean works on a path passed to it rather than on an object, so it can also remove a
// half-made folder.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr openFile(const std::string& path, const char* mode) { return FilePtr(std::fopen(path.c_str(), mode)); }

}  // namespace

// The path is cleared first and set only once both directories exist, so after a failure Path() is
// empty and File() must not be used.
bool AnalysisFolder::Prepare(const std::string& root, CMsgStack& msgs) {
    path_.clear();
    if (root.empty()) {
        msgs.Push(kLevelNote, "Analysis launch cannot get temp path.", "AnalysisThread", __LINE__);
        return false;
    }
    // A fresh private name: no other user reads the molecule, and two runs never share a folder.
    std::string pattern = root + "/ZQXXXXXX";
    // mkdtemp replaces the six X characters in place, so from here on pattern holds the real
    // folder name.
    if (!::mkdtemp(&pattern[0])) {
        msgs.Push(kLevelNote, "Analysis launch cannot create temp directory.", "AnalysisThread", __LINE__);
        return false;
    }
    if (::mkdir((pattern + "/Graphics").c_str(), 0700) != 0) {
        Clean(pattern);
        msgs.Push(kLevelNote, "Graf launch cannot create Graphics directory.", "AnalysisThread", __LINE__);
        return false;
    }
    path_ = pattern;
    return true;
}

bool AnalysisFolder::CopyArchiveToPrevious() const {
    const std::string previous = File("fort.11"), temp = File("fort.11.part");
    // Removing the old copy first means a failure further down leaves no "fort.11" instead of a
    // stale one.
    std::remove(previous.c_str());
    FilePtr in = openFile(File("archive"), "rb");
    if (!in) return false;
    bool ok = false;
    {
        FilePtr out = openFile(temp, "wb");
        if (out) {
            std::vector<char> buffer(1 << 16);
            ok = true;
            // A 150000-byte archive passes in blocks of 65536, 65536 and 18928 bytes; a short
            // write clears ok and ends the loop.
            for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;)
                ok = std::fwrite(buffer.data(), 1, n, out.get()) == n;
            // The close is part of the test because buffered data may fail only when flushed;
            // release() keeps FilePtr from closing the file a second time.
            ok = ok && !std::ferror(in.get()) && std::fclose(out.release()) == 0;
        }
    }
    ok = ok && std::rename(temp.c_str(), previous.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

void AnalysisFolder::MarkArchiveUnfinished() const {
    MarkArchiveFileUnfinished(File("archive"));
}

void AnalysisFolder::MergeArchives() const {
    MergeArchiveFiles(File("archive"), File("fort.11"), File("temp"));
}

bool AnalysisFolder::ReadReturnCode(int& code) const {
    zq::runtime::ReturnFileRecord record;
    // A file without a number counts as a failure too, and code then keeps the caller's value.
    if (!zq::runtime::readReturnFile(File("ret_code"), record) || !record.hasCode) return false;
    code = record.code;
    return true;
}

std::string AnalysisFolder::ReadReturnMessage() const {
    zq::runtime::ReturnFileRecord record;
    zq::runtime::readReturnFile(File("ret_code"), record);
    return record.reason;
}

// Only a directory named "Graphics" is entered; any other sub-directory stays, which makes the
// final rmdir fail and the result false.
bool AnalysisFolder::Clean(const std::string& path) {
    if (path.empty()) return true;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = path + "/" + name;
        struct stat st {};
        // lstat: a link is removed as a link, whatever it points at.
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlink(full.c_str());
        else if (S_ISDIR(st.st_mode) && name == "Graphics") Clean(full);
    }
    ::closedir(dir);
    return ::rmdir(path.c_str()) == 0;
}

bool AnalysisFolder::ArchiveNeedsAnalysis(const char* archive) {
    return ArchiveTextNeedsAnalysis(archive);
}
