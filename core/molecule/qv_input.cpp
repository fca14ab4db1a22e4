// The engine input of a molecule, as the mechanics input reader takes it: keyword line, title, charge line,
// atom lines with labels and charge hints, "ENDCART", bonds, "#ENDMOLE". The same molecule always gives the
// same bytes (no time, no addresses), and numbers are written without the locale, which the GUI sets.
#include <charconv>
#include <cmath>

#include "core/base/prefs.h"
#include "core/molecule/molecule.h"
#include "core/storage/storage.h"

namespace {

constexpr size_t kLineLimit = 128;  // the reader's lines stay well under its buffers
constexpr size_t kLabelBytes = 31;
constexpr size_t kTitleBytes = 80;
constexpr double kMaxCoordinate = 1.0e6;  // Å: the engine refuses coordinates beyond it

// "%14.9f" without the locale.
std::string coordinate(double v) {
    char text[400];  // any finite double in fixed notation
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 9);
    std::string s(text, r.ptr);
    if (s.size() < 14) s.insert(0, 14 - s.size(), ' ');
    return s;
}

// A text without line ends or other control characters.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

// At most n bytes, never ending inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string quotedLabel(const std::string& label) {
    std::string t = oneLine(label);
    Trim(t);
    t = cutUtf8(t, kLabelBytes);
    std::string out = "\"";
    for (char c : t) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The keyword text as lines the reader joins: every line but the last begins with "C " (the reader's mark
// that more keyword lines follow), and the last never does.
std::string keywordLines(const std::string& keywords) {
    std::vector<std::string> words;
    for (const auto& w : Tokenize(oneLine(keywords), " "))
        if (!w.empty()) words.push_back(w);
    std::vector<std::string> lines(1);
    for (const auto& w : words) {
        if (!lines.back().empty() && lines.back().size() + 1 + w.size() > kLineLimit - 2) lines.emplace_back();
        lines.back() += " " + w;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i + 1 < lines.size() ? "C" : "") + lines[i] + " \n";
    return out;
}

}  // namespace

void CMolecule::PutGeometryToStream(CStream& stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& a : atoms_) {
        const Vec3& p = a->GetPosition();
        const CFraction& q = a->GetFormalCharge();
        const long hint = q.IsSet() ? -5000 - std::lround(360.0 * q.Value()) : 0;
        out += Format("%3d ", a->GetNumber()) + coordinate(p[0]) + " " + coordinate(p[1]) + " " + coordinate(p[2]) +
               " " + quotedLabel(a->GetLabel()) + Format(" %ld\n", hint);
    }
    // Open valences are the hydrogens the engine needs.
    for (const auto& v : valences_) {
        const Vec3& p = v->GetEnd();
        out += "  1 " + coordinate(p[0]) + " " + coordinate(p[1]) + " " + coordinate(p[2]) + " " +
               quotedLabel(v->GetLabel()) + " 0\n";
    }
    out += "ENDCART\n";
    if (!bonds_.empty() || !valences_.empty()) {
        out += "BONDS\n";
        for (const auto& b : bonds_) {
            const int order = b->GetType() == kBondGeneric ? kBondSingle : b->GetType();
            out += Format("%d %d %d\n", IndexOf(b->GetCenterA()) + 1, IndexOf(b->GetB()) + 1, order);
        }
        for (size_t i = 0; i < valences_.size(); ++i)
            out += Format("%d %zu 1\n", IndexOf(valences_[i]->GetCenterA()) + 1, atoms_.size() + i + 1);
        out += "END\n";
    }
    stream.WriteString(out);
}

bool CMolecule::PutToQVInput(CStream& stream, CMsgStack& msgs, const std::string& keywordLine) const {
    std::string keywords = keywordLine;
    std::string title;
    int charge = 0, mult = 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keywords.empty()) keywords = calcs_.GetKeywords();
        title = cutUtf8(oneLine(name_), kTitleBytes);
        charge = calcs_.GetCharge();
        mult = calcs_.GetMultiplicity();
        const auto usable = [](const Vec3& p) {
            for (double x : p)
                if (!(std::fabs(x) < kMaxCoordinate)) return false;
            return true;
        };
        for (const auto& a : atoms_)
            if (!usable(a->GetPosition())) {
                msgs.Push(kLevelError,
                          "Atom " + a->GetLabel() + " lies beyond the engine's coordinate range; no engine input written.",
                          "QVInput", __LINE__);
                return false;
            }
        for (const auto& v : valences_)
            if (!usable(v->GetEnd())) {
                msgs.Push(kLevelError,
                          "Open valence " + v->GetLabel() +
                              " lies beyond the engine's coordinate range; no engine input written.",
                          "QVInput", __LINE__);
                return false;
            }
    }
    if (keywords.empty()) keywords = miscPrefs.DefaultKeywords.GetValue();
    Trim(title);
    if (title.empty()) title = " ";
    std::string out = keywordLines(keywords) + title + "\n" + Format("%d %d\n", charge, mult);
    stream.WriteString(out);
    PutGeometryToStream(stream);
    stream.WriteString("#ENDMOLE\n");
    return true;
}
