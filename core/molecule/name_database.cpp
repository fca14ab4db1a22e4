// The name database's start-up and thread protocol, and its index of names by canonical SMILES.
#include "core/molecule/name_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <set>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "runtime/decimal_number.h"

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

void CNameDatabase::Unload() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
    entries_.clear();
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
    std::unordered_map<std::string, CNameCluster> entries;
    std::string bad;
    CMsgStack reading;
    const std::string index = folder + "/" + kNameIndexFile;
    if (found && CUtf8::access(index, 0) == 0) {
        // Read outside the lock: lookups on the GUI thread go on meanwhile and find nothing.
        CStream in;
        if (in.fopen(index, "r", reading)) {
            std::string line, smiles;
            for (int number = 1; in.ReadString(line); ++number) {
                if (line.empty() || line[0] == '#') continue;
                CNameEntry entry;
                if (!ParseNameIndexLine(line, smiles, entry)) {
                    if (bad.empty()) bad = Format("%s line %d", index.c_str(), number);
                    continue;
                }
                entries[smiles].push_back(std::move(entry));
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!found) {
        msgs_.Push(kLevelNote, "The name database \"" + folder + "\" was not found; molecules are not named.",
                   "name_database", __LINE__);
        return false;
    }
    msgs_.Copy(reading);
    if (!bad.empty()) msgs_.Push(kLevelNote, "The name database has lines it cannot read, the first at " + bad + ".",
                                 "name_database", __LINE__);
    entries_ = std::move(entries);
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

bool CNameDatabase::Lookup(const std::string& smiles, std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    name.clear();
    if (!loaded_) return false;
    const auto found = entries_.find(smiles);
    if (found == entries_.end()) return false;
    name = found->second.front().name;
    return true;
}

bool CNameDatabase::NameCASLookup(const std::string& smiles, std::string& name, std::string& cas) const {
    name.clear(), cas.clear();
    if (smiles.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return false;
    const auto found = entries_.find(smiles);
    if (found == entries_.end()) return false;
    name = found->second.front().name;
    cas = found->second.front().cas;
    return true;
}

CNameCluster CNameDatabase::Lookup(const std::string& smiles) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return {};
    const auto found = entries_.find(smiles);
    return found == entries_.end() ? CNameCluster() : found->second;
}

std::string CNameDatabase::GetEntryPath(const CNameEntry& entry) const {
    if (!IsEntryFileName(entry.file)) return "";
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_ + "/" + entry.file;
}

bool CNameDatabase::IsLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

std::string CNameDatabase::GetFolder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

// Index lines and entry files.

bool IsEntryFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == 0x7f) return false;
    return true;
}

bool ParseNameIndexLine(const std::string& line, std::string& smiles, CNameEntry& entry) {
    std::vector<std::string> fields = Tokenize(line, "\t");
    if (!fields.empty() && !fields.back().empty() && fields.back().back() == '\r') fields.back().pop_back();
    if ((fields.size() != 2 && fields.size() != 5) || fields[0].empty() || fields[1].empty()) return false;
    entry = CNameEntry();
    smiles = fields[0];
    entry.name = fields[1];
    if (fields.size() == 2) return true;
    const std::string& offset = fields[4];
    // A byte offset: plain decimal digits, at most 18 of them (no sign, no blanks, no overflow).
    if (!IsEntryFileName(fields[3]) || offset.empty() || offset.size() > 18) return false;
    for (char c : offset)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    entry.cas = fields[2];
    entry.file = fields[3];
    entry.offset = std::strtoull(offset.c_str(), nullptr, 10);
    return true;
}

namespace {

constexpr char kFrameTag[] = "ZQFRAME";
constexpr size_t kMaxFrameHeader = 32;  // "ZQFRAME " and a byte count

}  // namespace

void CMolecule::PutToFramed(CStream& stream) const {
    const std::string text = PutToModelText();
    stream.WriteString(Format("%s %zu\n", kFrameTag, text.size()));
    stream.WriteString(text);
}

bool CMolecule::GetFromFramed(CStream& stream, bool keepName, CMsgStack& msgs) {
    const size_t at = stream.Tell();
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, Format("The database entry at byte %zu cannot be read (", at) + why + ").",
                  "name_database", __LINE__);
        return false;
    };
    std::string header;
    if (!stream.ReadString(header, kMaxFrameHeader)) return refuse("the file ends there");
    const std::string prefix = std::string(kFrameTag) + " ";
    if (header.compare(0, prefix.size(), prefix) != 0) return refuse("no frame begins there");
    const std::string count = header.substr(prefix.size());
    const size_t left = stream.GetString().size() - stream.Tell();
    // Digits alone, the whole word: a NUL byte inside it is no end of the number.
    long long n = 0;
    if (count.empty() || !std::isdigit(static_cast<unsigned char>(count[0])) ||
        !zq::runtime::readDecimalIntegerWord(count, &n) || n <= 0 ||
        static_cast<unsigned long long>(n) > kMaxModelBytes || static_cast<unsigned long long>(n) > left)
        return refuse("the frame's length \"" + Left(count, 20) + "\" is not that of the bytes that follow");
    std::string text(static_cast<size_t>(n), '\0');
    stream.Read(text.data(), text.size());
    CMsgStack local;
    const std::string name = GetName();
    if (!GetFromModelText(text, local)) return refuse(local.GetSize() ? local.GetText(0) : "a damaged molecule");
    if (keepName) SetName(name);
    return true;
}

namespace {

int g_killAtStep = 0;  // the process ends at the n-th step of a write from now (tests)

void writeStep() {
    if (g_killAtStep > 0 && --g_killAtStep == 0) ::raise(SIGKILL);
}

// While an entry file is replaced its new frames are first indexed under a hidden name beside it.
std::string nextName(const std::string& file) { return "." + file + ".next"; }

// The entry file a hidden "next" name stands for; "" for any other name.
std::string nextOf(const std::string& name) {
    static const std::string kEnd = ".next";
    if (name.size() <= kEnd.size() + 1 || name[0] != '.' || name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return "";
    return name.substr(1, name.size() - kEnd.size() - 1);
}

// A temporary as the atomic writer names it ("<name>.XXXXXX"): the name it was for, else "".
std::string temporaryFor(const std::string& name) {
    if (name.size() < 8 || name[name.size() - 7] != '.') return "";
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
    return name.substr(0, name.size() - 7);
}

struct IndexLines {
    std::vector<std::string> lines;  // as read, without line ends
    std::set<std::string> files;     // the entry files they name
};

bool readIndex(const std::string& path, IndexLines& index, CMsgStack& msgs) {
    index = IndexLines();
    if (CUtf8::access(path, 0) != 0) return true;
    CStream in;
    if (!in.fopen(path, "r", msgs)) return false;
    std::string line, smiles;
    while (in.ReadString(line)) {
        CNameEntry entry;
        if (!line.empty() && line[0] != '#' && ParseNameIndexLine(line, smiles, entry) && !entry.file.empty())
            index.files.insert(entry.file);
        index.lines.push_back(line);
    }
    return true;
}

// The index with the lines of entry file `from` pointing at `to` instead ("" drops them), and `added` after.
std::string indexText(const IndexLines& index, const std::string& from, const std::string& to,
                      const std::vector<std::string>& added = {}) {
    std::string text, smiles;
    for (const std::string& line : index.lines) {
        CNameEntry entry;
        if (line.empty() || line[0] == '#' || !ParseNameIndexLine(line, smiles, entry) || entry.file != from) {
            text += line + "\n";
        } else if (!to.empty()) {
            text += smiles + "\t" + entry.name + "\t" + entry.cas + "\t" + to + "\t" + std::to_string(entry.offset) + "\n";
        }
    }
    for (const std::string& line : added) text += line + "\n";
    return text;
}

// Gives the file `from` the name `to` as well, in one rename, `from` staying: a hard link, or a copy where
// the file system has none.
bool publishAs(const std::string& from, const std::string& to, std::string* why) {
    std::string temp = to + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd >= 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        if (::link(from.c_str(), temp.c_str()) == 0) {
            writeStep();
            if (::rename(temp.c_str(), to.c_str()) == 0) return true;
            ::unlink(temp.c_str());
            *why = "cannot rename a temporary over \"" + to + "\"";
            return false;
        }
    }
    CMsgStack read;
    CStream in;
    if (!in.fopen(from, "r", read)) {
        *why = "cannot read \"" + from + "\"";
        return false;
    }
    return CUtf8::WriteFileAtomic(to, in.GetString(), why, 0644, writeStep);
}

// Completes an entry file's replacement that a writer killed after indexing the new frames under their hidden
// name left, then removes what killed writers left: temporaries, and hidden frames no line points at.
bool completeLeftovers(const std::string& folder, CMsgStack& msgs) {
    const std::string indexPath = folder + "/" + kNameIndexFile;
    IndexLines index;
    if (!readIndex(indexPath, index, msgs)) return false;
    std::string why;
    for (const std::string& hidden : std::set<std::string>(index.files)) {
        const std::string file = nextOf(hidden);
        if (file.empty() || !IsEntryFileName(file) || file == kNameIndexFile) continue;
        if (!publishAs(folder + "/" + hidden, folder + "/" + file, &why) ||
            !CUtf8::WriteFileAtomic(indexPath, indexText(index, hidden, file), &why, 0644, writeStep)) {
            msgs.Push(kLevelError, "Cannot complete the name database \"" + folder + "\": " + why + ".",
                      "name_database", __LINE__);
            return false;
        }
        writeStep();
        ::unlink((folder + "/" + hidden).c_str());
        if (!readIndex(indexPath, index, msgs)) return false;
    }
    std::vector<std::string> names;
    if (!CUtf8::ReadDirectory(folder, names)) return true;
    for (const std::string& name : names) {
        if (index.files.count(name)) continue;
        const std::string target = temporaryFor(name);
        const bool leftover = !nextOf(name).empty() ||
                              (!target.empty() && (target == kNameIndexFile || index.files.count(target) ||
                                                   !nextOf(target).empty()));
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (leftover && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
    return true;
}

}  // namespace

void SetNameDatabaseKillForTest(int n) { g_killAtStep = n; }

bool WriteFramedEntries(const std::string& folder, const std::string& file, const std::vector<CNameRecord>& records,
                        CMsgStack& msgs) {
    if (!IsEntryFileName(file) || file == kNameIndexFile || !nextOf(file).empty()) {
        msgs.Push(kLevelError, "\"" + file + "\" cannot be an entry file of a name database.", "name_database",
                  __LINE__);
        return false;
    }
    // The frames, and the index lines that point at them.
    CStream frames;
    frames.fopen();
    std::vector<std::string> lines;
    for (const CNameRecord& r : records) {
        const std::string smiles = r.molecule->PutToSmiles();
        for (const std::string* field : {&smiles, &r.name, &r.cas})
            if (field->find_first_of("\t\r\n") != std::string::npos || (field != &r.cas && field->empty())) {
                msgs.Push(kLevelError, "The entry \"" + r.name + "\" has an empty field or one with a tab or line end.",
                          "name_database", __LINE__);
                return false;
            }
        lines.push_back(smiles + "\t" + r.name + "\t" + r.cas + "\t" + file + "\t" + std::to_string(frames.Tell()));
        r.molecule->PutToFramed(frames);
    }
    struct stat st {};
    if (CUtf8::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        msgs.Push(kLevelError, "Cannot write the name database \"" + folder + "\": it is not a folder.",
                  "name_database", __LINE__);
        return false;
    }
    if (!completeLeftovers(folder, msgs)) return false;
    const std::string indexPath = folder + "/" + kNameIndexFile;
    IndexLines index;
    if (!readIndex(indexPath, index, msgs)) return false;

    // Lines of the index always point at frames written for them, and each step is one rename: the index
    // finds the old entries until it finds the new ones. Lines of this file mean the old frames are in use:
    // the new ones are indexed under a hidden name first, then given the file's name.
    std::string why;
    const std::string entryPath = folder + "/" + file;
    bool ok;
    if (index.files.count(file)) {
        const std::string hidden = nextName(file);
        std::vector<std::string> hiddenLines;
        for (const std::string& line : lines)
            hiddenLines.push_back(line.substr(0, line.rfind('\t', line.rfind('\t') - 1) + 1) + hidden +
                                  line.substr(line.rfind('\t')));
        ok = CUtf8::WriteFileAtomic(folder + "/" + hidden, frames.GetString(), &why, 0644, writeStep) &&
             CUtf8::WriteFileAtomic(indexPath, indexText(index, file, "", hiddenLines), &why, 0644, writeStep) &&
             publishAs(folder + "/" + hidden, entryPath, &why) &&
             CUtf8::WriteFileAtomic(indexPath, indexText(index, file, "", lines), &why, 0644, writeStep);
        if (ok) {
            writeStep();
            ::unlink((folder + "/" + hidden).c_str());
        }
    } else {
        // No line points at the file: its frames are replaced first, then indexed.
        ok = CUtf8::WriteFileAtomic(entryPath, frames.GetString(), &why, 0644, writeStep) &&
             CUtf8::WriteFileAtomic(indexPath, indexText(index, file, "", lines), &why, 0644, writeStep);
    }
    if (!ok) {
        msgs.Push(kLevelError, "Cannot write the name database \"" + folder + "\": " + why + ".", "name_database",
                  __LINE__);
        return false;
    }
    return true;
}
