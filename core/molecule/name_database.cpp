// The name database's start-up and thread protocol, and its index of names by canonical SMILES.
#include "core/molecule/name_database.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"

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
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
    if (count.empty() || !std::isdigit(static_cast<unsigned char>(count[0])) || *end != '\0' || errno != 0 ||
        n == 0 || n > kMaxModelBytes || n > left)
        return refuse("the frame's length \"" + Left(count, 20) + "\" is not that of the bytes that follow");
    std::string text(static_cast<size_t>(n), '\0');
    stream.Read(text.data(), text.size());
    CMsgStack local;
    const std::string name = GetName();
    if (!GetFromModelText(text, local)) return refuse(local.GetSize() ? local.GetText(0) : "a damaged molecule");
    if (keepName) SetName(name);
    return true;
}

bool WriteFramedEntries(const std::string& folder, const std::string& file, const std::vector<CNameRecord>& records,
                        CMsgStack& msgs) {
    if (!IsEntryFileName(file) || file == kNameIndexFile) {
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
    // The old index without this file's lines.
    const std::string indexPath = folder + "/" + kNameIndexFile;
    std::string index;
    if (CUtf8::access(indexPath, 0) == 0) {
        CStream old;
        if (!old.fopen(indexPath, "r", msgs)) return false;
        std::string line, smiles;
        while (old.ReadString(line)) {
            CNameEntry entry;
            if (!line.empty() && line[0] != '#' && ParseNameIndexLine(line, smiles, entry) && entry.file == file)
                continue;
            index += line + "\n";
        }
    }
    std::string why;
    const std::string entryPath = folder + "/" + file;
    // The index never points into frames it was not written for: while the entry file is replaced the
    // index holds none of its lines (its molecules are not found, never read at another's offset).
    const bool replacing = CUtf8::access(entryPath, 0) == 0 && CUtf8::access(indexPath, 0) == 0;
    bool ok = !replacing || CUtf8::WriteFileAtomic(indexPath, index, &why);
    for (const std::string& line : lines) index += line + "\n";
    ok = ok && CUtf8::WriteFileAtomic(entryPath, frames.GetString(), &why) &&
         CUtf8::WriteFileAtomic(indexPath, index, &why);
    if (!ok) {
        msgs.Push(kLevelError, "Cannot write the name database \"" + folder + "\": " + why + ".", "name_database",
                  __LINE__);
        return false;
    }
    return true;
}
