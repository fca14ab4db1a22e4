// Documents: the molecule list read from a document's folder handle and written as a whole beside its place.
#include "core/molecule/document_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/base/token_text.h"
#include "core/storage/storage.h"
#include "runtime/decimal_number.h"
#include "runtime/folder_swap.h"

// Reads a document into a molecule list and saves the list as a folder or a packed file.
// ReadDocumentFile works through the list's own handle and loads settings, sheet, kept files,
// charts, embedded data and molecules; the settings come before the molecules because ReadList
// applies the focus they store. WriteDocumentFile builds the complete document in a temporary
// folder beside the target and puts it in place near the end, so a failure while building leaves
// the target as it was. The molecules get their new storage names only after that.
const char kDocumentMarker[] = " Quorvel Document Directory";

namespace {

namespace fs = std::filesystem;

constexpr char kDocumentHeader[] = "ZQDOCUMENT";
constexpr int kDocumentVersion = 1;
// Folders the document keeps byte for byte until their readers exist; of "Charts/" the charts read their
// own file, and keep it here when it is damaged.
const char* const kKeptFolders[] = {"Charts"};

}  // namespace

// ---- the molecule list as a document

CFileHandle& CMolList::GetDocumentHandle() {
    if (!docHandle_) docHandle_ = std::make_unique<CFileHandle>();
    return *docHandle_;
}

// Closes the handle but keeps the object, so references from GetDocumentHandle stay good.
void CMolList::Release() {
    if (docHandle_) docHandle_->Close();
}

// Asking for a folder that is not there creates an empty entry, which WriteDocumentFile skips.
std::map<std::string, std::string>& CMolList::GetKeptFolder(const std::string& which) { return keptFolders_[which]; }

// Writes four lines in the order ReadDocument expects. The focus is a position in the list, or -1
// when no molecule has it: with the second of three in focus the line is "focus 1".
std::string CMolList::PutDocumentText() const {
    int focus = -1;
    for (size_t i = 0; i < mols_.size(); ++i)
        if (mols_[i].get() == GetFocus()) focus = static_cast<int>(i);
    return Format("%s %d\nglobals %d %d %d %d %d\nfocus %d\nend\n", kDocumentHeader, kDocumentVersion, globalModels_,
                  globalSurfaces_, globalCoupled_, globalCalculations_, globalCFDs_, focus);
}

namespace {

// "tag n1 n2 ...": exactly `count` whole numbers after the tag, each one word by the decimal rule.
bool tagAndIntegers(const std::string& line, const char* tag, int* out, size_t count) {
    // Numbers before a bad word are already in `out` when this fails, so ReadDocument passes
    // locals.
    const std::vector<std::string> words = SplitTokens(line);
    if (words.size() != count + 1 || words[0] != tag) return false;
    for (size_t i = 0; i < count; ++i) {
        long long v = 0;
        if (!zq::runtime::readDecimalIntegerWord(words[i + 1], &v) || v < INT_MIN || v > INT_MAX)
            return false;
        out[i] = static_cast<int>(v);
    }
    return true;
}

}  // namespace

// All four lines are read and checked before any member is set, so a damaged text changes nothing.
bool CMolList::ReadDocument(CStream& stream, CMsgStack& msgs) {
    std::string header, globals, focus, end;
    int version = 0, g[5] = {0, 0, 0, 0, 0}, f = -1;
    const bool ok = stream.ReadString(header, 256) && stream.ReadString(globals, 256) &&
                    stream.ReadString(focus, 256) && stream.ReadString(end, 256) &&
                    tagAndIntegers(header, kDocumentHeader, &version, 1) && version >= 1 &&
                    version <= kDocumentVersion && tagAndIntegers(globals, "globals", g, 5) &&
                    tagAndIntegers(focus, "focus", &f, 1) && end == "end";
    if (!ok) {
        msgs.Push(kLevelError, "The document's settings (\"Document\") are damaged; the defaults are used.", "Document",
                  __LINE__);
        return false;
    }
    globalModels_ = g[0] != 0, globalSurfaces_ = g[1] != 0, globalCoupled_ = g[2] != 0;
    globalCalculations_ = g[3] != 0, globalCFDs_ = g[4] != 0;
    // Held back until ReadList, as the molecules it points into are loaded later.
    storedFocus_ = f;
    return true;
}

// Returns how many molecules were added. One that cannot be opened or read is passed over, and the
// rest still load.
int CMolList::ReadList(CFileHandle& document, const std::vector<std::string>& names, CMsgStack& msgs) {
    int read = 0;
    for (const auto& n : names) {
        CFileHandle handle;
        auto m = std::make_unique<CMolecule>(GetDocName(n), document.GetPath() + "/" + n);
        if (handle.Open(document.EntryPath(n), "r", CFileHandle::kPurposeEdit, msgs) == CFileHandle::kNotOpened ||
            m->GetFromStorage(handle, msgs) == 0)
            continue;
        m->SetStorageName(document.GetPath() + "/" + n);
        if (m->GetName().empty()) m->SetName(GetDocName(n));
        mols_.push_back(std::move(m));
        ++read;
    }
    // The sign is tested first, because -1 cast to size_t would be a huge index. A value out of
    // range leaves focus_ as it was.
    if (storedFocus_ >= 0 && static_cast<size_t>(storedFocus_) < mols_.size()) focus_ = static_cast<size_t>(storedFocus_);
    return read;
}

bool CMolList::ReadKeptFolders(const CFileHandle& document, CMsgStack& msgs) {
    // Emptied first, so that files kept from an earlier read are not saved into this document.
    keptFolders_.clear();
    for (const char* which : kKeptFolders) {
        const std::string root = document.EntryPath(which);
        if (!IsFolderPath(root)) continue;
        std::vector<std::pair<std::string, bool>> entries;
        std::string why;
        if (!ListFolderTree(root, "", entries, why)) {
            msgs.Push(kLevelError, std::string("Cannot read \"") + which + "\" of the document: " + why + ".", "Document",
                      __LINE__);
            return false;
        }
        auto& kept = keptFolders_[which];
        for (const auto& e : entries) {
            if (e.second) continue;
            if (!ReadFileBytes(root + "/" + e.first, kept[e.first], msgs)) return false;
        }
    }
    return true;
}

namespace {

// The links among a document folder's own entries: never followed, each named once here, except "Embedded",
// whose reader refuses it with its own message.
std::set<std::string> reportLinks(const CFileHandle& h, CMsgStack& msgs) {
    // "Embedded" is in the returned set too, only without a message.
    std::set<std::string> links;
    for (const auto& n : h.LinkedEntries()) {
        links.insert(n);
        if (n != "Embedded")
            msgs.Push(kLevelWarning, "\"" + n + "\" in \"" + h.GetPath() + "\" is a link: it was left out.", "Document",
                      __LINE__);
    }
    return links;
}

}  // namespace

// Returns a CFileHandle code: kOpened once the molecule names could be listed, even if a part such
// as a molecule failed to load. A handle that is already open is used as it stands, and `path` is
// then not looked at.
int ReadDocumentFile(CMolList& doc, const std::string& path, bool* readOnly, CMsgStack& msgs) {
    CFileHandle& h = doc.GetDocumentHandle();
    if (readOnly) *readOnly = false;
    if (h.IsNull()) {
        // Opening for writing is tried first with its messages kept apart, because failing there
        // is no error yet. Only the read-only attempt reports to the caller.
        CMsgStack tried;
        int code = h.Open(path, "r+", CFileHandle::kPurposeEdit, tried);
        if (code != CFileHandle::kOpened) {
            code = h.Open(path, "r", CFileHandle::kPurposeEdit, msgs);
            if (readOnly) *readOnly = true;
            // A document another program holds still opens for reading; one being analysed does not.
            if (code == CFileHandle::kLockedByOther && !h.IsNull()) code = CFileHandle::kOpened;
            if (code != CFileHandle::kOpened) return code;
        }
    }
    const std::set<std::string> links = reportLinks(h, msgs);
    CStream settings;
    CMsgStack missing;
    // A document without this entry keeps the settings the list already has, and nothing is
    // reported.
    if (settings.fopen("Document", "r", h, missing)) doc.ReadDocument(settings, msgs);
    if (links.count("Sheet"))
        doc.GetSheet().Clear();
    else
        doc.GetSheet().GetFromStorage(h, msgs);
    doc.ReadKeptFolders(h, msgs);
    {
        // Charts that parse leave the kept files, as WriteDocumentFile writes them from CCharts.
        // Damaged ones stay among the kept bytes and are written back unchanged unless new plots
        // replace them.
        auto& kept = doc.GetKeptFolder("Charts");
        const auto charts = kept.find(CCharts::kEntryName);
        doc.GetCharts().Clear();
        if (charts != kept.end() && doc.GetCharts().GetFromText(charts->second, msgs)) kept.erase(charts);
    }
    doc.GetBinaryList().GetFromStorage(h, msgs);
    std::vector<std::string> names;
    if (!CFileHandle::OpenMoleculeList(h, names)) return CFileHandle::kNotOpened;
    doc.ReadList(h, names, msgs);
    return CFileHandle::kOpened;
}

// The suffix picks the form, whatever its letter case: a folder for ".quordir", a single packed
// file for ".quorvel".
bool WriteDocumentFile(CMolList& doc, const std::string& pathIn, CMsgStack& msgs) {
    std::string path = pathIn;
    if (path.size() > 1) TrimRight(path, "/");
    const std::string suffix = GetDocSuffix(path);
    const bool packed = CompareNoCase(suffix, ".quorvel") == 0;
    if (!packed && CompareNoCase(suffix, ".quordir") != 0) {
        msgs.Push(kLevelError, "\"" + path + "\" is not a document name (\".quordir\" or \".quorvel\").", "Document",
                  __LINE__);
        return false;
    }
    struct stat st;
    // lstat does not follow a link, so a link under the name is neither a regular file nor a
    // folder here and is refused.
    const bool present = ::lstat(path.c_str(), &st) == 0;
    if (present && !(packed ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode) && IsRegularFilePath(path + "/_quorveldir"))) {
        msgs.Push(kLevelError, "\"" + path + "\" holds something that is not a document: it was not written over.",
                  "Document", __LINE__);
        return false;
    }
    // A document folder is held while it is replaced: one that another program holds is refused, and the
    // list's own document keeps its lock in the new folder. The list's own is written only while its name
    // still names the folder it holds: renamed, removed and made again, or reached through a link retargeted,
    // the folder now under the name is not the user's document.
    const CFileHandle& own = doc.GetDocumentHandle();
    const bool ownHeld = !packed && own.HoldsLock() && CompareDocStrings(own.GetPath(), path) == 0;
    if (ownHeld && !own.NamesHeldFolder(&msgs)) return false;
    // Declared at function level so that its hold lasts until the folder has been replaced.
    CFileHandle guard;
    if (present && !packed && !ownHeld) {
        CMsgStack why;
        const int code = guard.Open(path, "r+", CFileHandle::kPurposeEdit, why);
        if (code != CFileHandle::kOpened) {
            msgs.Push(kLevelError,
                      "\"" + path + "\" was not written over: " +
                          (code == CFileHandle::kLockedByOther || code == CFileHandle::kLockedForAnalysis
                               ? std::string("another program holds it.")
                               : why.GetSize() ? why.GetText(0) : std::string("it cannot be held.")),
                      "Document", __LINE__);
            return false;
        }
    }
    const std::string parent = GetDocPath(path).empty() ? "." : GetDocPath(path);
    RemoveSaveLeftovers(path);
    std::string temp;
    // Made in the target's own parent, so the finished folder only has to change places there.
    // errno is read right after the failure, before another call can change it.
    if (!MakeSiblingFolder(parent + "/." + GetDocName(path) + suffix, temp)) {
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + std::strerror(errno) + ".", "Document", __LINE__);
        return false;
    }
    // From here on a failure has to remove the temporary folder as well as report.
    const auto fail = [&](const std::string& why) {
        RemoveFolderTree(temp);
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why + ".", "Document", __LINE__);
        return false;
    };
    std::string why;
    if (!CUtf8::WriteFileAtomic(temp + "/_quorveldir", std::string(kDocumentMarker) + "\n", &why) ||
        !CUtf8::WriteFileAtomic(temp + "/Document", doc.PutDocumentText(), &why))
        return fail(why);
    // A sheet equal to a newly made one is not stored, and the folder is left out.
    if (!(doc.GetSheet() == CSheet())) {
        std::error_code ec;
        fs::create_directories(temp + "/Sheet", ec);
        if (!CUtf8::WriteFileAtomic(temp + "/" + CSheet::StoredEntry(), doc.GetSheet().PutToText(), &why)) return fail(why);
    }
    // names[i] belongs to molecule i; the storage names set at the end depend on this order.
    std::vector<std::string> names;
    for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) {
        // Numbered so that the sorted folder list is the list's order.
        const std::string name = Format("Molecule%04zu.quormol", i + 1);
        CFileHandle h;
        // Collects the molecule's own messages, so that the first one can serve as the reason.
        CMsgStack local;
        if (h.Open(temp + "/" + name, "w+", CFileHandle::kPurposeEdit, local) != CFileHandle::kOpened ||
            !doc.GetMolecule(i)->PutToStorage(h, local))
            return fail(local.GetSize() ? local.GetText(0) : "a molecule could not be written");
        names.push_back(name);
    }
    for (const char* which : kKeptFolders) {
        const auto& kept = doc.GetKeptFolder(which);
        if (kept.empty()) continue;
        for (const auto& f : kept) {
            // A kept name may contain subfolders and becomes part of a path below temp, so it is
            // checked before any folder is made from it.
            if (!IsSafeTreeName(f.first)) return fail("a kept file has a bad name");
            const std::string file = temp + "/" + which + "/" + f.first;
            std::error_code ec;
            fs::create_directories(GetDocPath(file), ec);
            if (!CUtf8::WriteFileAtomic(file, f.second, &why)) return fail(why);
        }
    }
    // Has to follow the kept folders: both can write the same entry in "Charts", and the list's
    // current plots must win over a damaged file kept from reading.
    if (doc.GetCharts().NumberOfPlots() > 0) {
        std::error_code ec;
        fs::create_directories(temp + "/Charts", ec);
        if (!CUtf8::WriteFileAtomic(temp + "/Charts/" + CCharts::kEntryName, doc.GetCharts().PutToText(), &why))
            return fail(why);
    }
    CMsgStack local;
    if (!doc.GetBinaryList().PutToFolder(temp + "/Embedded", local)) return fail(local.GetText(0));

    if (packed) {
        std::string bytes;
        if (!PackDocumentFolder(temp, bytes, local)) return fail(local.GetText(0));
        // The packed bytes are in memory now, so the folder can go before the write, and a failed
        // write reports directly instead of through `fail`.
        RemoveFolderTree(temp);
        if (!CUtf8::WriteFileAtomic(path, bytes, &why)) {
            msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why + ".", "Document", __LINE__);
            return false;
        }
    } else if (present) {
        // The lock has to be in the new folder before that takes the old one's place, or the
        // document would be left unheld.
        if (ownHeld && !own.CopyLockInto(temp, local)) return fail(local.GetText(0));
        if (!(ownHeld ? own : guard).ReplaceHeldFolder(temp, msgs)) {
            RemoveFolderTree(temp);
            return false;
        }
    } else {
        // A new document: never over anything made under the name meanwhile.
        zq::runtime::FolderSwap swap;
        swap.fresh = temp;
        swap.target = path;
        swap.into = zq::runtime::SwapInto::kNew;
        // Kept apart from the text in `why`, so that a name taken meanwhile gets its own message.
        zq::runtime::SwapRefusal refusal = zq::runtime::SwapRefusal::kNone;
        if (!zq::runtime::swapFolderIn(swap, &why, &refusal))
            return fail(refusal == zq::runtime::SwapRefusal::kNameTaken
                            ? "something was made under that name meanwhile"
                            : why);
    }
    // Set only now that the new document is in place; after a failed save the molecules still
    // carry their old names.
    for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) doc.GetMolecule(i)->SetStorageName(path + "/" + names[i]);
    return true;
}
