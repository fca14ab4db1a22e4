// Preferences and their store file.
#include "core/base/prefs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <sstream>

#include "runtime/user_settings.h"

// Holds the program's two preference sets and keeps both in one text store, each in its own
// section. Loading goes from GetFromResourceStore through readSection and readStore, which hand
// each key and value to the set; a damaged store or a bad value puts the whole set back to its
// defaults. RememberStored then records the values, and PutToResourceStore compares with that
// record to tell changed values from unchanged ones. writeSection reads the file again, merges the
// values in and replaces the file, so the other section and unknown keys are kept.
CMiscPrefs miscPrefs;
CColorPrefs colorPrefs;

namespace {

constexpr size_t kMaxStoreBytes = 1 << 20;  // a store is a few kilobytes; more is not ours
constexpr size_t kMaxLineBytes = 1 << 16;
constexpr const char* kHeader = "# QuorvelModel core preferences 1";
constexpr const char* kEndLine = "# end";
constexpr const char* kMiscSection = "misc";
constexpr const char* kColorSection = "colors";

// Takes decimal, 0x hexadecimal and, by strtoull's base 0, octal: "010" reads as 8. Signs are
// refused beforehand because strtoull accepts "-1" and wraps it to the largest value. `out` is
// written on success only.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // errno reports a number beyond 64 bits, and a character left at `end` means trailing text
    // such as "12px".
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// The store has one line per value, so line breaks are written as two characters. The backslash is
// doubled, or a text that really contains a backslash and an n would come back as a line break.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The reverse of escape. A backslash at the end or before an unexpected character gives false, and
// `out` then holds only the part read so far.
bool unescape(const std::string& s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            *out += s[i];
            continue;
        }
        if (++i == s.size()) return false;
        if (s[i] == '\\') *out += '\\';
        else if (s[i] == 'n') *out += '\n';
        else if (s[i] == 'r') *out += '\r';
        else return false;
    }
    return true;
}

// The store's sections in file order, each its key=value lines in order.
struct Store {
    // Vectors of pairs rather than maps, so that a rewritten store keeps its order.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    // Finds the section or appends an empty one. The reference holds only until another section is
    // added, which may move the vector's elements.
    std::vector<std::pair<std::string, std::string>>& section(const std::string& name) {
        for (auto& s : sections)
            if (s.first == name) return s.second;
        sections.push_back({name, {}});
        return sections.back().second;
    }
    // Unlike section(), leaves the store unchanged and gives null for an unknown name.
    const std::vector<std::pair<std::string, std::string>>* find(const std::string& name) const {
        for (const auto& s : sections)
            if (s.first == name) return &s.second;
        return nullptr;
    }
};

// kMissing is separate from kDamaged because having no store yet is no error: readers keep their
// values and writers start a new one.
enum class ReadResult { kRead, kMissing, kDamaged };

// Reads the whole store; a store that is not text of our form, or lacks its end line, is damaged.
ReadResult readStore(const std::string& path, Store* store, std::string* why) {
    struct stat info {};
    // Checked before opening, since opening a named pipe, for example, would wait for a writer.
    if (CUtf8::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
        *why = "it is not a file";
        return ReadResult::kDamaged;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream does not say why it failed to open; access tells an absent file from one that
        // exists but cannot be opened.
        if (CUtf8::access(path, F_OK) != 0) return ReadResult::kMissing;
        *why = "it cannot be read";
        return ReadResult::kDamaged;
    }
    // Read in pieces up to one byte past the limit: a buffer of the limit's size zero-filled a megabyte on
    // every read of a store of a few kilobytes.
    std::string bytes;
    char piece[16384];
    while (in && bytes.size() <= kMaxStoreBytes) {
        in.read(piece, sizeof piece);
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count; gcount says how many there are.
        bytes.append(piece, static_cast<size_t>(in.gcount()));
    }
    if (bytes.size() > kMaxStoreBytes) {
        *why = Format("it is larger than %zu bytes", kMaxStoreBytes);
        return ReadResult::kDamaged;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    // A newline at the very end adds no empty line, because `start` then equals the size. This
    // lets the check below find the end line as the last one.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty() || lines.front() != kHeader) {
        *why = "it does not start with the store's header line";
        return ReadResult::kDamaged;
    }
    // storeText writes the end line last, so its absence shows that part of the text is gone.
    if (lines.back() != kEndLine) {
        *why = "it is truncated (no end line)";
        return ReadResult::kDamaged;
    }
    std::string current;
    // Leaves out the header and the end line, both checked above. Messages give i + 1 because
    // people count lines from 1.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() > kMaxLineBytes) {
            *why = Format("line %zu is longer than %zu bytes", i + 1, kMaxLineBytes);
            return ReadResult::kDamaged;
        }
        for (unsigned char c : line)
            if (c < 0x20 && c != '\t') {
                *why = Format("line %zu holds a control byte", i + 1);
                return ReadResult::kDamaged;
            }
        // Blank lines and remarks do not enter the Store, so the next write leaves them out.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Creates the section even when no keys follow, so that an empty one is written back.
            // A name that occurs twice continues the first section.
            store->section(current);
            continue;
        }
        // Only the first '=' separates, so a value may contain more: "url=a?b=c" has the key "url"
        // and the value "a?b=c".
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || current.empty()) {
            *why = Format("line %zu is not a key=value line in a section", i + 1);
            return ReadResult::kDamaged;
        }
        store->section(current).push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return ReadResult::kRead;
}

// Writes the form readStore demands: header first, end line last, and each key below its section's
// name.
std::string storeText(const Store& store) {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& s : store.sections) {
        out += "[" + s.first + "]\n";
        for (const auto& kv : s.second) out += kv.first + "=" + kv.second + "\n";
    }
    return out + kEndLine + "\n";
}

// One value to write; a kept one (unchanged since this process last read or wrote the store) gives way to
// what the store holds now, so that an edit of the file made meanwhile survives.
struct StoreValue {
    std::string key, text;
    bool kept;
};

// Replaces the section's known keys with `values` (in their order), keeping its unknown keys after them.
void mergeSection(Store* store, const std::string& name, const std::vector<StoreValue>& values) {
    auto& section = store->section(name);
    std::vector<std::pair<std::string, std::string>> merged;
    for (const StoreValue& v : values) {
        // Looks for the key in what was just read from the file, not in what this process
        // remembers.
        const auto now = std::find_if(section.begin(), section.end(), [&](const auto& kv) { return kv.first == v.key; });
        // Say this process read 3 and still holds 3 while the file now says 5: the value is kept,
        // and 5 stays in the file. Had it been changed to 4 here, 4 would replace the 5.
        merged.push_back({v.key, v.kept && now != section.end() ? now->second : v.text});
    }
    // Keys this program does not know, perhaps added by hand, move behind the known ones instead
    // of being lost.
    for (const auto& kv : section) {
        bool known = false;
        for (const StoreValue& v : values) known = known || v.key == kv.first;
        if (!known) merged.push_back(kv);
    }
    section = merged;
}

bool writeSection(const std::string& name, const std::vector<StoreValue>& values, CMsgStack* msgs) {
    const std::string path = GetResourceStorePath();
    Store store;
    std::string why;
    // A missing store passes through here as an empty one, and the file is then created with this
    // section alone.
    if (readStore(path, &store, &why) == ReadResult::kDamaged) {
        struct stat info {};
        // Something other than a file at that path is left where it is and only reported; it must
        // not be renamed like a damaged store.
        if (CUtf8::stat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
            if (msgs) msgs->Push(kLevelError, "Preferences not saved: \"" + path + "\" is not a file.", "prefs", __LINE__);
            return false;
        }
        // Nothing in it can be kept; set it aside rather than lose it.
        store = Store();
        std::rename(path.c_str(), (path + ".damaged").c_str());
    }
    mergeSection(&store, name, values);
    const std::string folder = GetDocPath(path);
    // Creates at most two levels, the parent first, as mkdir makes only the last folder of a path.
    // The results are not checked: an existing folder fails here too, and a folder that is really
    // lacking shows up in the write below.
    CUtf8::mkdir(GetDocPath(folder), 0700);
    CUtf8::mkdir(folder, 0700);
    // Owner only: the protein address may carry a user name and password.
    if (!CUtf8::WriteFileAtomic(path, storeText(store), &why, 0600)) {
        if (msgs) msgs->Push(kLevelError, "Preferences not saved to \"" + path + "\": " + why + ".", "prefs", __LINE__);
        return false;
    }
    return true;
}

// The colour and miscellaneous objects read one store: a damaged store is reported once, not per object.
void reportDamagedStore(const std::string& path, const std::string& why, CMsgStack* msgs) {
    // The lock guards `reported`, which all callers in the process share.
    static std::mutex reportedLock;
    static std::string reported;  // path, size and time of the store last reported
    struct stat info {};
    CUtf8::stat(path, &info);
    // Path, size and modification time identify the store's state, so a store that is edited and
    // still damaged is reported again.
    const std::string state = Format("%s %lld %lld", path.c_str(), static_cast<long long>(info.st_size),
                                     static_cast<long long>(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec));
    std::lock_guard<std::mutex> guard(reportedLock);
    if (msgs && state != reported)
        msgs->Push(kLevelWarning, "Preferences store \"" + path + "\" not used (" + why + "); defaults are in force.", "prefs", __LINE__);
    reported = state;
}

// Reads one section into the preferences; false (one message) when the store is damaged or a value bad.
template <typename Apply>
bool readSection(const std::string& name, CMsgStack* msgs, Apply apply) {
    const std::string path = GetResourceStorePath();
    Store store;
    std::string why;
    const ReadResult r = readStore(path, &store, &why);
    // Without a store the preferences stay as they are, and that counts as success.
    if (r == ReadResult::kMissing) return true;
    if (r == ReadResult::kRead) {
        // A key or section absent from the store leaves the matching values untouched; nothing is
        // reset beforehand.
        if (const auto* section = store.find(name)) {
            for (const auto& kv : *section)
                if (!apply(kv.first, kv.second)) {
                    why = "the value of \"" + kv.first + "\" in [" + name + "] is not valid";
                    // Values before the bad one have already been applied, which is why the
                    // callers reset their whole set on false.
                    break;
                }
            // readStore fills `why` only for a damaged store, so text in it here can come only
            // from the loop above.
            if (why.empty()) return true;
        } else {
            return true;
        }
    }
    reportDamagedStore(path, why, msgs);
    return false;
}

}  // namespace

// The store lies in the same folder as the user settings file.
std::string GetResourceStorePath() { return GetDocPath(userSettingsFile()) + "/QuorvelModel-core.ini"; }

std::string CUInt32Pref::ToText() const { return std::to_string(value_); }
bool CUInt32Pref::FromText(const std::string& text) {
    uint64_t v;
    // The limit keeps the cast below from cutting bits off: "4294967296" is refused rather than
    // read as 0.
    if (!parseUnsigned(text, 0xFFFFFFFFu, &v)) return false;
    value_ = static_cast<uint32_t>(v);
    return true;
}

std::string CUInt64Pref::ToText() const { return std::to_string(value_); }
bool CUInt64Pref::FromText(const std::string& text) {
    uint64_t v;
    if (!parseUnsigned(text, UINT64_MAX, &v)) return false;
    value_ = v;
    return true;
}

// Seventeen significant digits bring back exactly the same double; 0.1 is written as
// 0.10000000000000001 and reads as 0.1 again.
std::string CDoublePref::ToText() const { return Format("%.17g", value_); }
bool CDoublePref::FromText(const std::string& text) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which isfinite turns away.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value_ = v;
    return true;
}

std::string CStringPref::ToText() const { return escape(value_); }
bool CStringPref::FromText(const std::string& text) {
    // Unescaped into a local first, so a malformed text leaves the old value in place.
    std::string v;
    if (!unescape(text, &v)) return false;
    value_ = v;
    return true;
}

std::vector<std::string> CPathPref::GetResolvedPaths() const {
    std::vector<std::string> out;
    // Takes each path by value because Trim changes it. Blank entries are dropped; otherwise
    // ResolveInstallPath would turn them into the installation folder itself.
    for (std::string p : GetPaths()) {
        Trim(p);
        if (!p.empty()) out.push_back(ResolveInstallPath(p));
    }
    return out;
}

CMiscPrefs::CMiscPrefs() {
    // Resetting, loading and saving all go through this list, so a preference left out of it takes
    // part in none of them. Its order is also the order of the keys in the file.
    members_ = {&DatabaseFolders, &DefaultKeywords, &ViewProjection, &DefaultDocumentsFolder, &ToolbarSize,
                &InterfaceFont, &SystemFontFlag, &DocumentStartFlag, &DisplayBits, &AnimationRate, &StereoMode,
                &StereoSeparation, &TestMode, &CheckedDocumentsOnly, &FullQualityDragging, &ExitMinimizeOnClick,
                &TumbleEnabled, &GlobalRotateCentre, &DialogButtonLayout, &EngineFlavour, &LabelFont,
                &folderDocumentsPref, &folderDocumentsDefaultPref, &ProteinUrlTemplate, &ProteinDownloadTimeout,
                &ProteinDownloadDeadline, &IRFrequencyLow, &IRFrequencyHigh, &DefaultFoldsValue, &NewDocumentChecked};
}

void CMiscPrefs::ResetAll() {
    for (CPref* p : members_) p->Reset();
}

bool CMiscPrefs::GetFromResourceStore(const std::string& product, const std::string&, int, CMsgStack* msgs) {
    product_ = product;
    const bool ok = readSection(kMiscSection, msgs, [this](const std::string& key, const std::string& value) {
        for (CPref* p : members_)
            if (p->GetKey() == key) return p->FromText(value);
        return true;  // unknown keys are kept in the file, not read
    });
    // Clears away values applied before the bad one, so the set is either read in full or at its
    // defaults.
    if (!ok) ResetAll();
    RememberStored();
    return ok;
}

// Records the texts in the order of members_; PutToResourceStore compares the two lists by index.
void CMiscPrefs::RememberStored() const {
    stored_.clear();
    for (const CPref* p : members_) stored_.push_back(p->ToText());
}

bool CMiscPrefs::PutToResourceStore(CMsgStack* msgs) const {
    std::vector<StoreValue> values;
    for (size_t i = 0; i < members_.size(); ++i) {
        const std::string text = members_[i]->ToText();
        // Before anything was read or written stored_ is empty, so the size check makes each value
        // count as changed and be written.
        values.push_back({members_[i]->GetKey(), text, i < stored_.size() && stored_[i] == text});
    }
    // After a failed write the store's state is not known: the next write gives every value.
    if (!writeSection(kMiscSection, values, msgs)) {
        stored_.clear();
        return false;
    }
    RememberStored();
    return true;
}

void CMiscPrefs::GetParameters() {
    // Values the builder cannot run with fall back to their defaults.
    if (ToolbarSize > 3) ToolbarSize.Reset();
    if (StereoMode > 2) StereoMode.Reset();
    if (DialogButtonLayout > 4) DialogButtonLayout.Reset();
    // Zero is refused along with rates above 1000.
    if (AnimationRate == 0 || AnimationRate > 1000) AnimationRate.Reset();
    // Written as a negated range so that NaN, for which both comparisons are false, is reset as
    // well.
    if (!(StereoSeparation.GetValue() >= 0.0 && StereoSeparation.GetValue() <= 90.0)) StereoSeparation.Reset();
}

void UnpackColor(uint32_t packed, float rgba[4]) {
    // Red sits in the lowest byte and alpha in the highest: 0xFF0080FF gives red 1, green 128 /
    // 255 = 0.502, blue 0 and alpha 1.
    for (int i = 0; i < 4; ++i) rgba[i] = static_cast<float>((packed >> (8 * i)) & 0xFFu) / 255.0f;
}

namespace {
// The WCAG relative luminance: each sRGB channel is made linear and then weighted. The weights add
// up to 1, so the result runs from 0 for black to 1 for white. Alpha is ignored.
double relativeLuminance(uint32_t packed) {
    double l = 0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = ((packed >> (8 * i)) & 0xFFu) / 255.0;
        l += weight[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return l;
}

// Blends red, green and blue and keeps the alpha of `colour`. t must lie in 0 to 1, or a channel
// could leave 0 to 255 and spill into its neighbours. From 100 towards 200 at t = 0.25 a channel
// becomes 125.
uint32_t mixColor(uint32_t colour, uint32_t towards, double t) {
    uint32_t out = colour & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const double a = (colour >> (8 * i)) & 0xFFu, b = (towards >> (8 * i)) & 0xFFu;
        out |= uint32_t(std::lround(a + (b - a) * t)) << (8 * i);
    }
    return out;
}
}  // namespace

// The order of the arguments does not matter. Equal colours give 1, and black against white gives
// 1.05 / 0.05 = 21, the largest value.
double ContrastRatio(uint32_t a, uint32_t b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t ContrastingColor(uint32_t colour, uint32_t background, double ratio) {
    if (ContrastRatio(colour, background) >= ratio) return colour;
    // Away from the background's side: black reaches at least 4.58 on a ground lighter than mid-grey, white as
    // much on a darker one.
    const uint32_t far = ContrastRatio(0xFF000000u, background) >= ContrastRatio(0xFFFFFFFFu, background)
                             ? PackColor(0, 0, 0) : PackColor(255, 255, 255);
    // Luminance moves in one direction along the mix, and the start falls short of the ratio, so
    // it is reached at one point at most and halving finds it. The loop keeps `lo` too weak and
    // `hi` strong enough.
    double lo = 0, hi = 1;  // the least mix that reaches the ratio, by halving
    // Twenty halvings narrow t to about a millionth, far finer than one step of an 8-bit channel.
    for (int k = 0; k < 20; ++k) {
        const double t = 0.5 * (lo + hi);
        (ContrastRatio(mixColor(colour, far, t), background) >= ratio ? hi : lo) = t;
    }
    // `hi` is the end that meets the ratio. If even pure black or white falls short, hi is still 1
    // and that extreme is returned.
    return mixColor(colour, far, hi);
}

void CColorPrefs::ResetAll() {
    for (CRGBColor& c : colors_) c.SetColor(c.GetDefaultColor());
}

bool CColorPrefs::GetFromResourceStore(const std::string&, CMsgStack* msgs) {
    const bool ok = readSection(kColorSection, msgs, [this](const std::string& key, const std::string& value) {
        // Colours are found by name, not position, so a saved value still fits after entries have
        // moved; the first entry of that name takes it.
        for (CRGBColor& c : colors_)
            if (c.GetName() == key) {
                uint64_t v;
                if (!parseUnsigned(value, 0xFFFFFFFFu, &v)) return false;
                c.SetColor(static_cast<uint32_t>(v));
                return true;
            }
        // An unknown name is no error; mergeSection keeps it in the file.
        return true;
    });
    if (!ok) ResetAll();
    RememberStored();
    return ok;
}

void CColorPrefs::RememberStored() const {
    stored_.clear();
    // Same order as colors_, as the comparison by index in PutToResourceStore needs.
    for (const CRGBColor& c : colors_) stored_.push_back(c.GetColor());
}

bool CColorPrefs::PutToResourceStore(CMsgStack* msgs) const {
    std::vector<StoreValue> values;
    for (size_t i = 0; i < colors_.size(); ++i) {
        const uint32_t c = colors_[i].GetColor();
        // Eight hexadecimal digits show the bytes as alpha, blue, green, red: opaque yellow is
        // 0xFF00FFFF. parseUnsigned understands the 0x prefix when the value is read back.
        values.push_back({colors_[i].GetName(), Format("0x%08X", c), i < stored_.size() && stored_[i] == c});
    }
    if (!writeSection(kColorSection, values, msgs)) {
        // An empty record makes the next save write each colour, since it is unknown what the
        // store holds after the failure.
        stored_.clear();
        return false;
    }
    RememberStored();
    return true;
}
