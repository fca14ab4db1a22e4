// The clipboard's molecule list: "Quorvel Molecule List R3", "count N", then N records "molecule <bytes>"
// each followed by that many bytes of molecule text. Any program may put bytes under the format, so the
// reader bounds every count, length, index and number and appends nothing unless the whole list is sound.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/base/elements.h"
#include "core/base/vec3_math.h"
#include "core/molecule/molecule.h"
#include "runtime/decimal_number.h"

namespace {

// Turns a molecule, or the picked part of it, into list text, and appends such text to a molecule.
// Both writers collect pointers under the mutex and pass them through writeRecord and wrapList,
// which produce a list of one record. AppendFromStream works in two stages: Reader, countLine and
// readRecord parse the whole input into plain Record values, then, under the mutex, an undo step
// is pushed and the records become atoms, bonds and valences. Indices in a record count from its
// own first atom, so the second stage offsets them by the atoms already present.
const char kHeader[] = "Quorvel Molecule List R3";
constexpr size_t kMaxLabel = 256;
constexpr double kMaxCoordinate = 1e6;  // Å

struct Atom {
    int z;
    Vec3 pos;
    CFraction charge;
    std::string label;
};
struct Bond {
    size_t a, b;
    int type;
};
struct Valence {
    size_t a;
    Vec3 end;
    std::string label;
};
// Plain values with no pointers into a molecule, so a half-parsed list can be dropped without
// undoing anything.
struct Record {
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
    std::vector<Valence> valences;
};

// The label ends its line, so blanks inside it survive, but a line break would start a false line.
// A longer label is cut, not refused, both on writing and on reading.
std::string cleanLabel(const std::string& label) {
    std::string out = label.substr(0, std::min(label.size(), kMaxLabel));
    std::replace(out.begin(), out.end(), '\n', ' ');
    std::replace(out.begin(), out.end(), '\r', ' ');
    return out;
}

// One molecule's text: the atoms given (in order), the bonds among them and their open valences.
std::string writeRecord(const std::vector<const CCenter*>& atoms, const std::vector<const CLink*>& bonds,
                        const std::vector<const CLink*>& valences) {
    std::map<const CCenter*, size_t> index;
    for (size_t i = 0; i < atoms.size(); ++i) index[atoms[i]] = i;
    // Links are filtered before they are counted, since each count line must match the lines that
    // follow. Callers can therefore pass every link of the molecule.
    std::vector<const CLink*> keptBonds, keptValences;
    for (const CLink* b : bonds)
        if (index.count(b->GetCenterA()) && index.count(b->GetB())) keptBonds.push_back(b);
    for (const CLink* v : valences)
        if (index.count(v->GetCenterA())) keptValences.push_back(v);
    std::string text = Format("atoms %zu\n", atoms.size());
    for (const CCenter* a : atoms) {
        const Vec3& p = a->GetPosition();
        // Seventeen significant digits bring a double back unchanged. The charge goes out as
        // numerator and denominator, so a third stays exact.
        text += Format("%d %.17g %.17g %.17g %d %d %s\n", a->GetNumber(), p[0], p[1], p[2], a->GetFormalCharge().numerator,
                       a->GetFormalCharge().denominator, cleanLabel(a->GetLabel()).c_str());
    }
    text += Format("bonds %zu\n", keptBonds.size());
    // Both atoms passed the filter above, so operator[] finds them and inserts no false zero.
    for (const CLink* b : keptBonds) text += Format("%zu %zu %d\n", index[b->GetCenterA()], index[b->GetB()], b->GetType());
    text += Format("valences %zu\n", keptValences.size());
    for (const CLink* v : keptValences) {
        const Vec3& e = v->GetEnd();
        text += Format("%zu %.17g %.17g %.17g %s\n", index[v->GetCenterA()], e[0], e[1], e[2], cleanLabel(v->GetLabel()).c_str());
    }
    return text;
}

// The length counts the record's bytes, newlines included. An empty molecule still gives a record:
// "atoms 0", "bonds 0" and "valences 0", 27 bytes in all.
std::string wrapList(const std::string& record) {
    return Format("%s\ncount 1\nmolecule %zu\n", kHeader, record.size()) + record;
}

// A cursor over borrowed bytes; every read is bounded by what is left.
class Reader {
public:
    Reader(const char* data, size_t size) : p_(data), end_(data + size) {}
    size_t Left() const { return static_cast<size_t>(end_ - p_); }
    // The newline is stepped over but not stored. Without one this fails and the cursor stays, so
    // the last line of a list needs its newline too.
    bool Line(std::string& line) {
        const char* nl = static_cast<const char*>(std::memchr(p_, '\n', Left()));
        if (!nl) return false;
        line.assign(p_, nl);
        p_ = nl + 1;
        return true;
    }
    bool Bytes(size_t n, Reader& sub) {
        if (n > Left()) return false;
        sub = Reader(p_, n);
        p_ += n;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// "word N" with N a plain decimal count no larger than `limit`.
bool countLine(Reader& r, const char* word, size_t limit, size_t& n) {
    std::string line;
    if (!r.Line(line)) return false;
    const size_t w = std::strlen(word);
    // Allows one to twelve digits: "count 1" has w = 5 and size 7 and passes, "count " has size 6
    // and fails. Twelve digits cannot overflow the conversion below.
    if (line.compare(0, w, word) != 0 || line.size() <= w + 1 || line[w] != ' ' || line.size() > w + 1 + 12) return false;
    const std::string digits = line.substr(w + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    n = std::strtoull(digits.c_str(), nullptr, 10);
    return n <= limit;
}

// The next word at p (after blanks), whole, by the molecule input's decimal rule.
bool nextWord(const char*& p, std::string& word) {
    while (*p == ' ' || *p == '\t') ++p;
    // Both loops stop at the terminating NUL, so a missing field gives an empty word and a
    // failure, not a read past the line.
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    word.assign(start, p);
    return !word.empty();
}

bool number(const char*& p, double& v) {
    std::string word;
    return nextWord(p, word) && zq::runtime::readDecimalRealWord(word, &v) && std::isfinite(v) &&
           std::fabs(v) <= kMaxCoordinate;
}

// The bounds are inclusive and tested before the narrowing to long. With hi below lo nothing
// passes, which readRecord relies on for records without atoms.
bool integer(const char*& p, long lo, long hi, long& v) {
    std::string word;
    long long n = 0;
    if (!nextWord(p, word) || !zq::runtime::readDecimalIntegerWord(word, &n) || n < lo || n > hi)
        return false;
    v = static_cast<long>(n);
    return true;
}

// A record line is read as a C string: a NUL byte in it would end it early, a carriage return split a number.
bool plainLine(const std::string& line) {
    // The length is given because the literal starts with a NUL and would otherwise become an
    // empty string.
    return line.find_first_of(std::string("\0\r", 2)) == std::string::npos;
}

// Drops just the one blank that separates the label from the numbers; further blanks belong to the
// label.
std::string restLabel(const char* p) {
    if (*p == ' ') ++p;
    return cleanLabel(p);
}

// Each line is at least 2 bytes, so a count above half the bytes left cannot be honest.
bool readRecord(Reader r, Record& rec, std::string& why) {
    size_t nAtoms, nBonds, nValences;
    std::string line;
    if (!countLine(r, "atoms", r.Left() / 2, nAtoms)) return why = "bad atom count", false;
    rec.atoms.reserve(nAtoms);
    for (size_t i = 0; i < nAtoms; ++i) {
        if (!r.Line(line)) return why = "missing atom lines", false;
        const char* p = line.c_str();
        long z, num, den;
        Atom a;
        // The checks must run in this order, because each one moves p to the next field. A
        // denominator starts at 1, so no charge is built with zero below the line.
        if (!plainLine(line) || !integer(p, 0, 118, z) || !number(p, a.pos[0]) || !number(p, a.pos[1]) ||
            !number(p, a.pos[2]) || !integer(p, -32768, 32767, num) || !integer(p, 1, 360, den))
            return why = Format("bad atom line %zu", i + 1), false;
        a.z = static_cast<int>(z);
        a.charge = CFraction(static_cast<int>(num), static_cast<int>(den));
        a.label = restLabel(p);
        rec.atoms.push_back(std::move(a));
    }
    if (!countLine(r, "bonds", r.Left() / 2, nBonds)) return why = "bad bond count", false;
    rec.bonds.reserve(nBonds);
    for (size_t i = 0; i < nBonds; ++i) {
        // With 3 atoms the indices 0 to 2 pass. With none this is -1, the range is empty and any
        // bond line is refused.
        const long last = static_cast<long>(nAtoms) - 1;
        long a, b, type;
        if (!r.Line(line)) return why = "missing bond lines", false;
        const char* p = line.c_str();
        if (!plainLine(line) || !integer(p, 0, last, a) || !integer(p, 0, last, b) || a == b ||
            !integer(p, kBondGeneric, kBondAromatic, type))
            return why = Format("bad bond line %zu", i + 1), false;
        rec.bonds.push_back({static_cast<size_t>(a), static_cast<size_t>(b), static_cast<int>(type)});
    }
    if (!countLine(r, "valences", r.Left() / 2, nValences)) return why = "bad open-valence count", false;
    rec.valences.reserve(nValences);
    for (size_t i = 0; i < nValences; ++i) {
        long a;
        Valence v;
        if (!r.Line(line)) return why = "missing open-valence lines", false;
        const char* p = line.c_str();
        if (!plainLine(line) || !integer(p, 0, static_cast<long>(nAtoms) - 1, a) || !number(p, v.end[0]) ||
            !number(p, v.end[1]) || !number(p, v.end[2]))
            return why = Format("bad open-valence line %zu", i + 1), false;
        v.a = static_cast<size_t>(a);
        v.label = restLabel(p);
        rec.valences.push_back(std::move(v));
    }
    if (r.Left() != 0) return why = "bytes after the molecule", false;
    return true;
}

// The move that sets pasted records beside the points already there, along `right` (the screen's right in
// the molecule's frame): the nearest pasted point kPasteGap beyond the farthest one there, the centres level
// across. Nothing moves in an empty molecule.
constexpr double kPasteGap = 3.0;  // Å between the nearest points: clear of any bond

Vec3 besideShift(const std::vector<Vec3>& there, const Vec3& right, const std::vector<Record>& records) {
    using namespace vec3math;
    std::vector<Vec3> pasted;
    for (const Record& r : records) {
        for (const Atom& a : r.atoms) pasted.push_back(a.pos);
        for (const Valence& v : r.valences) pasted.push_back(v.end);
    }
    // Without points on both sides, or with a direction too short to normalise, the records keep
    // their own coordinates.
    if (there.empty() || pasted.empty() || norm(right) < 1e-9) return {0, 0, 0};
    const Vec3 u = scaled(right, 1 / norm(right));
    auto centre = [](const std::vector<Vec3>& points) {
        Vec3 c{0, 0, 0};
        for (const Vec3& p : points) c = add(c, scaled(p, 1.0 / double(points.size())));
        return c;
    };
    double far = -1e300, near = 1e300;
    for (const Vec3& p : there) far = std::max(far, dot(p, u));
    for (const Vec3& p : pasted) near = std::min(near, dot(p, u));
    const Vec3 across = sub(centre(there), centre(pasted));
    // The first part is the offset between the centres with its share along u removed; the second
    // sets the gap. With u along x, a farthest point there at x = 5 and a nearest pasted one at x
    // = -2, the move along x is 5 + 3 + 2 = 10, and the pasted points begin at x = 8.
    return add(sub(across, scaled(u, dot(across, u))), scaled(u, far + kPasteGap - near));
}

}  // namespace

// The lock is held until the text is complete, because the vectors hold bare pointers to entities
// the molecule owns.
void CMolecule::PutToStream(std::string& bytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<const CCenter*> atoms;
    std::vector<const CLink*> bonds, valences;
    for (const auto& a : atoms_) atoms.push_back(a.get());
    for (const auto& b : bonds_) bonds.push_back(b.get());
    for (const auto& v : valences_) valences.push_back(v.get());
    bytes = wrapList(writeRecord(atoms, bonds, valences));
}

// Bonds and valences need not be picked themselves: a bond goes along when both its atoms do, a
// valence when its atom does. A picked open valence alone selects nothing.
void CMolecule::SelectedToStream(std::string& bytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Picked atoms, and both atoms of a picked bond, in the molecule's order.
    std::vector<char> picked(atoms_.size(), 0);
    for (const CEntity* e : picks_) {
        if (auto* c = dynamic_cast<const CCenter*>(e)) {
            if (IndexOf(c) >= 0) picked[static_cast<size_t>(IndexOf(c))] = 1;
        } else if (auto* l = dynamic_cast<const CLink*>(e); l && !l->IsOpenValence()) {
            for (const CCenter* c : {l->GetCenterA(), l->GetB()})
                if (IndexOf(c) >= 0) picked[static_cast<size_t>(IndexOf(c))] = 1;
        }
    }
    std::vector<const CCenter*> atoms;
    std::vector<const CLink*> bonds, valences;
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (picked[i]) atoms.push_back(atoms_[i].get());
    for (const auto& b : bonds_) bonds.push_back(b.get());
    for (const auto& v : valences_) valences.push_back(v.get());
    bytes = wrapList(writeRecord(atoms, bonds, valences));
}

// Returns false with one error message and the molecule unchanged, or true with all records added
// under a single undo step.
bool CMolecule::AppendFromStream(const char* bytes, size_t size, CMsgStack& msgs) {
    auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, "The molecule on the clipboard cannot be read (" + why + "); nothing was pasted.", "clipboard",
                  __LINE__);
        return false;
    };
    if (!bytes && size > 0) return refuse("no data");
    Reader r(bytes ? bytes : "", bytes ? size : 0);
    std::string line;
    if (!r.Line(line) || line != kHeader) return refuse("not a Quorvel molecule list");
    size_t count;
    // Even an empty record needs its "molecule" line and three count lines, more than 16 bytes, so
    // this bound keeps the vector below in proportion to the input.
    if (!countLine(r, "count", r.Left() / 16, count)) return refuse("bad molecule count");
    std::vector<Record> records(count);
    for (size_t m = 0; m < count; ++m) {
        size_t length;
        Reader body(nullptr, 0);
        if (!countLine(r, "molecule", r.Left(), length) || !r.Bytes(length, body))
            return refuse(Format("molecule %zu: bad length", m + 1));
        std::string why;
        if (!readRecord(body, records[m], why)) return refuse(Format("molecule %zu: %s", m + 1, why.c_str()));
    }
    if (r.Left() != 0) return refuse("bytes after the last molecule");

    std::lock_guard<std::mutex> lock(mutex_);
    pushUndoUnlocked();
    // What is there already: the pasted atoms go beside it, not on top of it.
    std::vector<Vec3> there;
    // Collected before anything is appended, so that the shift measures only the old points. One
    // shift serves all records and keeps their places relative to one another.
    for (const auto& a : atoms_) there.push_back(a->GetPosition());
    for (const auto& v : valences_) there.push_back(v->GetEnd());
    const Vec3 shift = besideShift(there, {rot_[0], rot_[4], rot_[8]}, records);
    // Grows with each pasted atom, so equal names within the pasted list are told apart too.
    std::set<std::string> labels;
    for (const auto& a : atoms_) labels.insert(a->GetLabel());
    for (const Record& rec : records) {
        // With 10 atoms present, a bond between record atoms 0 and 2 joins atoms_[10] and
        // atoms_[12].
        const size_t first = atoms_.size();
        std::vector<char> renamed;
        for (const Atom& a : rec.atoms) {
            const ElementInfo* e = GetElement(a.z);
            // Atom names stay unique in the molecule: a name taken already (or empty) gets the element's next
            // free number, as a built atom does.
            const bool taken = a.label.empty() || labels.count(a.label);
            const std::string label = taken ? newAtomLabel(e ? e->symbol : "X") : a.label;
            atoms_.push_back(std::make_unique<CCenter>(e ? a.z : 0, vec3math::add(a.pos, shift), label));
            atoms_.back()->SetFormalCharge(a.charge);
            labels.insert(label);
            renamed.push_back(taken);
        }
        for (const Bond& b : rec.bonds) {
            CCenter* ca = atoms_[first + b.a].get();
            CCenter* cb = atoms_[first + b.b].get();
            // Built from the atoms' final labels, after any renaming, so the bond's name matches
            // them.
            bonds_.push_back(std::make_unique<CLink>(ca, cb, b.type, ca->GetLabel() + "-" + cb->GetLabel()));
        }
        for (const Valence& v : rec.valences) {
            CCenter* a = atoms_[first + v.a].get();
            // A stored label is kept only if its atom kept its own and no valence, old or just
            // pasted, has the same one.
            const bool clash = v.label.empty() || renamed[v.a] ||
                               std::any_of(valences_.begin(), valences_.end(), [&](const auto& o) { return o->GetLabel() == v.label; });
            if (clash) {
                addValenceUnlocked(a, vec3math::add(v.end, shift), kBondSingle);
                continue;
            }
            // There is no second atom to give a position, so the end is set by hand. The atom's
            // child is a bare pointer, as valences_ owns the link.
            valences_.push_back(std::make_unique<CLink>(a, nullptr, kBondSingle, v.label));
            valences_.back()->SetEnd(vec3math::add(v.end, shift));
            a->AddChild(valences_.back().get());
        }
    }
    markEdited(kChangedResults | kChangedGeometry);
    return true;
}

// The data is copied by length, so NUL bytes in it are kept. An empty name leaves the annotation's
// initial one.
CAnnotation* CMolecule::AddAnnotation(const std::string& name, const CBinary& data) {
    auto annotation = std::make_unique<CAnnotation>(
        std::string(reinterpret_cast<const char*>(data.GetData()), data.GetSize()));
    annotation->SetMimeType(data.GetMimeType());
    if (!name.empty()) annotation->SetName(name);
    return static_cast<CAnnotation*>(AddEntity(std::move(annotation)));
}
