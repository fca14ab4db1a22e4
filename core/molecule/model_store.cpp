// The "model" text of a molecule folder and the folder reads and writes around it. Coordinates and view
// values are written as the shortest text that reads back to the same double, so a save and an open give
// the molecule back bit for bit, whatever the locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/elements.h"
#include "core/base/token_text.h"
#include "core/molecule/molecule.h"
#include "core/results/archive_text.h"
#include "core/storage/storage.h"
#include "runtime/decimal_number.h"

namespace {

constexpr char kHeader[] = "ZQMODEL";
// 2: property tables; 3: PDB atom names, torsion folds, rules; 4: the molecule the results describe
constexpr int kVersion = 4;
constexpr int kMaxFold = 360;  // minima of one torsion

// With no format or precision given, to_chars picks the shortest digits that read back to the same
// double: 0.1 is written as "0.1", not as seventeen digits. It adds no terminating zero, so the
// string is built up to r.ptr. The longest such text is 24 characters, well inside the buffer.
std::string number(double v) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

// Reads the "model" lines: every count and index is checked before use and nothing is reserved from a count.
class ModelReader {
public:
    // The reader keeps a reference, not a copy, so the text must outlive it.
    explicit ModelReader(const std::string& text) : text_(text) {}

    // The next line, which must begin with `expect` and hold `fields` more words (at least that many when
    // `orMore`).
    bool next(const char* expect, size_t fields, bool orMore = false) {
        if (!nextLine()) return fail(Format("it ends before \"%s\"", expect));
        if (words_.empty() || words_[0] != expect) return fail(Format("\"%s\" expected", expect));
        // The keyword is words_[0], so a line with `fields` values has fields + 1 words and the
        // values are read from index 1 on. This check is what lets the getters below index words_
        // without testing the bounds themselves.
        if (orMore ? words_.size() < fields + 1 : words_.size() != fields + 1)
            return fail(Format("\"%s\" needs %zu fields", expect, fields));
        return true;
    }
    // The next line, which must begin with one of `expect` and hold at least `fields` more words.
    bool nextOf(std::initializer_list<const char*> expect, size_t fields) {
        // The messages for an ended text and an unknown keyword name the first alternative; the
        // one for too few fields names the keyword found.
        const char* first = *expect.begin();
        if (!nextLine()) return fail(Format("it ends before \"%s\"", first));
        bool known = false;
        for (const char* e : expect) known = known || (!words_.empty() && words_[0] == e);
        if (!known) return fail(Format("\"%s\" expected", first));
        if (words_.size() < fields + 1) return fail(Format("\"%s\" needs %zu fields", words_[0].c_str(), fields));
        return true;
    }
    // Reads a section heading such as "atoms 12". The bound on the count also bounds the caller's
    // loop, which reads one line per record. On failure n keeps its old value.
    bool count(const char* name, size_t& n) {
        unsigned long long v = 0;
        if (!next(name, 1) || !integer(1, v)) return false;
        // Every record takes a line: a count above the lines left is damage, whatever its size.
        if (v > linesLeft()) return fail(Format("%s count %llu exceeds the lines left", name, v));
        n = static_cast<size_t>(v);
        return true;
    }
    // Reads word i as a whole number. For an unsigned T the limits are T's own, and lo and hi are
    // ignored; for a signed T the range is lo to hi alone, so a caller reading into an int must
    // pass bounds that fit an int, or the cast would change the value. An empty range refuses
    // everything: with no atoms, an index limited to 0 to -1 can't be read.
    template <typename T>
    bool integer(size_t i, T& out, long long lo = std::numeric_limits<long long>::min(),
                 long long hi = std::numeric_limits<long long>::max()) {
        const std::string& w = words_[i];
        if constexpr (std::is_unsigned_v<T>) {
            unsigned long long v = 0;
            // from_chars stops at the first character it can't use, so the end pointer is compared
            // too: "12x" would otherwise pass as 12. For an unsigned type it takes no minus sign,
            // so "-1" is refused rather than wrapped to a huge value.
            const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
            if (r.ec != std::errc() || r.ptr != w.data() + w.size() || v > std::numeric_limits<T>::max())
                return fail("bad number \"" + w + "\"");
            out = static_cast<T>(v);
        } else {
            long long v = 0;
            const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
            if (r.ec != std::errc() || r.ptr != w.data() + w.size() || v < lo || v > hi)
                return fail("bad number \"" + w + "\"");
            out = static_cast<T>(v);
        }
        return true;
    }
    // Infinity and NaN are refused even where the word itself can be read, so coordinates, view
    // values and numeric cells are finite once read.
    bool real(size_t i, double& out) {
        const std::string& w = words_[i];
        if (!zq::runtime::readDecimalRealWord(w, &out) || !std::isfinite(out))
            return fail("bad number \"" + w + "\"");
        return true;
    }
    // Takes three words in a row, i to i + 2. A failure part way leaves v partly written, so the
    // caller must drop it.
    bool vec(size_t i, Vec3& v) { return real(i, v[0]) && real(i + 1, v[1]) && real(i + 2, v[2]); }
    // Undoes the EscapeToken of the writer, which keeps a text with spaces, or an empty one, a
    // single word on the line.
    bool str(size_t i, std::string& out) {
        if (!UnescapeToken(words_[i], out)) return fail("bad text \"" + words_[i] + "\"");
        return true;
    }
    // Returns false so that a check can end with `return fail(...)`. The first reason is kept,
    // since a later one would only be a consequence of it. The line number is that of the last
    // line read, also when the text ended too early.
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = Format("line %zu: %s", line_, why.c_str());
        return false;
    }
    const std::string& error() const { return error_; }
    const std::vector<std::string>& words() const { return words_; }

private:
    // A last line without a newline is read like the others; pos_ then ends one past the size,
    // which is why the tests compare with >= and <. An empty line isn't skipped: it leaves no
    // words, and next() reports the keyword it expected.
    bool nextLine() {
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string::npos) end = text_.size();
        const std::string line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++line_;
        words_ = SplitTokens(line);
        return true;
    }
    // Counts the lines after the current one, with an unended last line as one more: "a\nb" has
    // one newline and gives 2. The scan covers the rest of the text, so its result is kept for the
    // position it was made at; npos marks that no scan has been made yet.
    size_t linesLeft() {
        if (linesLeftAt_ != pos_) {
            linesLeft_ = 0;
            for (size_t i = pos_; i < text_.size(); ++i) linesLeft_ += text_[i] == '\n';
            if (pos_ < text_.size() && text_.back() != '\n') ++linesLeft_;
            linesLeftAt_ = pos_;
        }
        return linesLeft_;
    }

    const std::string& text_;
    size_t pos_ = 0, line_ = 0;
    size_t linesLeft_ = 0, linesLeftAt_ = std::string::npos;
    std::vector<std::string> words_;
    std::string error_;
};

// "table atom kind rows cols name qualifier cells...": the cell count is checked against the words on the
// line before anything is kept, so a damaged shape cannot make the reader allocate.
bool readTable(ModelReader& r, long long atoms, std::vector<CProperty>& props) {
    int atom = -1, rows = 0, cols = 0;
    std::string pname, qual;
    // The caller has read the line through nextOf with at least 6 fields, so there are 7 words or
    // more and the subtraction can't wrap. "table 3 n 2 2 name qual 1 2 3 4" has 11 words, hence 4
    // cells, which must equal 2 * 2.
    const size_t cellsOnLine = r.words().size() - 7;
    if (!r.integer(1, atom, -1, atoms - 1) || !r.integer(3, rows, 0, 1 << 30) || !r.integer(4, cols, 0, 1 << 30) ||
        !r.str(5, pname) || !r.str(6, qual))
        return false;
    const std::string& kind = r.words()[2];
    if (kind != "n" && kind != "t") return r.fail("bad property kind \"" + kind + "\"");
    // Rows and columns are each at most 2^30, so their product is at most 2^60 and can't overflow
    // the 64-bit multiplication. A shape with a zero side is accepted when the line holds no
    // cells.
    if (static_cast<unsigned long long>(rows) * static_cast<unsigned long long>(cols) != cellsOnLine)
        return r.fail("a table's cell count does not match its shape");
    if (kind == "n") {
        std::vector<double> values(cellsOnLine);
        for (size_t k = 0; k < cellsOnLine; ++k)
            if (!r.real(7 + k, values[k])) return false;
        props.push_back(CProperty::Numbers(pname, rows, cols, std::move(values), qual));
    } else {
        std::vector<std::string> texts(cellsOnLine);
        for (size_t k = 0; k < cellsOnLine; ++k)
            if (!r.str(7 + k, texts[k])) return false;
        props.push_back(CProperty::Texts(pname, rows, cols, std::move(texts), qual));
    }
    return true;
}

// The sections of version 3: PDB atom names (by atom), torsion folds (by bond) and the molecule's own
// rules; `names` and `folds` come sized to the atoms and bonds read before.
bool readNamesFoldsRules(ModelReader& r, std::vector<std::string>& names, std::vector<int>& folds, CCellBase& rules) {
    // The three sections come in the order the writer puts them. Atoms and bonds without a line of
    // their own keep the empty name and the fold 0 they came with; if an index appears twice, the
    // later line wins.
    size_t n = 0;
    if (!r.count("pdbnames", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        size_t atom = 0;
        if (!r.next("pdbname", 2) || !r.integer(1, atom)) return false;
        // The index was read as unsigned with no upper limit of its own, so this test is what
        // keeps names[atom] inside the vector. The fold loop does the same for bonds.
        if (atom >= names.size()) return r.fail("a PDB name's atom is not in the molecule");
        if (!r.str(2, names[atom])) return false;
    }
    if (!r.count("folds", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        size_t bond = 0;
        int fold = 0;
        if (!r.next("fold", 2) || !r.integer(1, bond) || !r.integer(2, fold, 0, kMaxFold)) return false;
        if (bond >= folds.size()) return r.fail("a fold's bond is not in the molecule");
        folds[bond] = fold;
    }
    if (!r.count("rules", n)) return false;
    for (size_t i = 0; i < n; ++i) {
        std::string key, rule;
        if (!r.next("rule", 2) || !r.str(1, key) || !r.str(2, rule)) return false;
        if (!rules.SetRule(key, rule)) return r.fail("a rule's key is empty or its text too long");
    }
    return true;
}

}  // namespace

std::string CMolecule::PutToModelText() const {
    // The key is computed before mutex_ is taken. A std::mutex can't be locked twice by one
    // thread, so nothing called below may lock it again.
    const uint64_t key = ResultsKey();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = Format("%s %d\n", kHeader, kVersion);
    out += "name " + EscapeToken(name_) + "\n";
    out += Format("atoms %zu\n", atoms_.size());
    // An atom's place in this list is its index for the rest of the text: bonds, valences,
    // residues, properties and PDB names refer to it. The order must therefore stay that of
    // atoms_, and the field order that of GetFromModelText.
    for (const auto& a : atoms_) {
        const Vec3& p = a->GetPosition();
        out += Format("atom %d %d ", a->GetNumber(), a->GetType()) + number(p[0]) + " " + number(p[1]) + " " +
               number(p[2]) +
               Format(" %d %d %u ", a->GetFormalCharge().numerator, a->GetFormalCharge().denominator,
                      a->GetIndividualColor()) +
               EscapeToken(a->GetLabel()) + "\n";
    }
    out += Format("bonds %zu\n", bonds_.size());
    for (const auto& b : bonds_)
        out += Format("bond %d %d %d ", IndexOf(b->GetCenterA()), IndexOf(b->GetB()), b->GetType()) +
               EscapeToken(b->GetLabel()) + "\n";
    out += Format("valences %zu\n", valences_.size());
    for (const auto& v : valences_) {
        const Vec3& e = v->GetEnd();
        out += Format("valence %d %d ", IndexOf(v->GetCenterA()), v->GetType()) + number(e[0]) + " " +
               number(e[1]) + " " + number(e[2]) + " " + EscapeToken(v->GetLabel()) + "\n";
    }
    // metas_ mixes several kinds of object. Residues and annotations are picked out first because
    // their count has to be written before their lines.
    std::vector<const CResidue*> residues;
    for (const auto& m : metas_)
        if (auto* r = dynamic_cast<const CResidue*>(m.get())) residues.push_back(r);
    out += Format("residues %zu\n", residues.size());
    for (const CResidue* r : residues) {
        out += Format("residue %d %d ", r->GetSecondaryStructure(), r->GetResidueCode()) + EscapeToken(r->GetLabel()) +
               Format(" %zu", r->NumberOfChildren());
        // The members follow their count on the same line, which lets the reader compare the two:
        // "residue 1 12 ALA 3 0 1 2" has 5 + 3 words.
        for (size_t i = 0; i < r->NumberOfChildren(); ++i)
            out += Format(" %d", IndexOf(dynamic_cast<const CCenter*>(r->GetChild(i))));
        out += "\n";
    }
    out += Format("display %llu %u %llu\n", static_cast<unsigned long long>(state_), mode_,
                  static_cast<unsigned long long>(show_));
    // Writes 16 rotation values, 3 of translation, 3 of centre and the scale: the 23 fields the
    // reader asks for by position.
    out += "view";
    for (double r : rot_) out += " " + number(r);
    for (const Vec3* v : {&trans_, &center_})
        for (double x : *v) out += " " + number(x);
    out += " " + number(scale_) + "\n";
    out += Format("calculations %d %d ", calcs_.GetCharge(), calcs_.GetMultiplicity()) +
           EscapeToken(calcs_.GetKeywords()) + "\n";
    std::vector<const CAnnotation*> notes;
    for (const auto& m : metas_)
        if (auto* a = dynamic_cast<const CAnnotation*>(m.get())) notes.push_back(a);
    out += Format("annotations %zu\n", notes.size());
    for (const CAnnotation* a : notes) {
        const Vec3& p = a->GetPosition();
        out += "annotation " + number(p[0]) + " " + number(p[1]) + " " + number(p[2]) + " " + number(a->GetScale()) +
               " " + EscapeToken(a->GetLabel()) + "\n";
    }
    out += Format("properties %zu\n", props_.size());
    for (const auto& p : props_) {
        // A single value gets a "property" line and other shapes a "table" line; both kinds count
        // towards the "properties" total and may alternate. The property line carries the number
        // and the text whatever its kind, and the n or t tells the reader which of them to use.
        if (p.GetRows() == 1 && p.GetCols() == 1) {
            out += Format("property %d %c ", p.GetAtom(), p.IsNumber() ? 'n' : 't') + number(p.GetRawValue()) + " " +
                   EscapeToken(p.GetName()) + " " + EscapeToken(p.GetQualifier()) + " " + EscapeToken(p.GetString()) + "\n";
            continue;
        }
        // A table on one line: its cells after the shape.
        out += Format("table %d %c %d %d ", p.GetAtom(), p.IsNumber() ? 'n' : 't', p.GetRows(), p.GetCols()) +
               EscapeToken(p.GetName()) + " " + EscapeToken(p.GetQualifier());
        if (p.IsNumber())
            for (double v : p.GetValues()) out += " " + number(v);
        else
            for (const auto& t : p.GetTexts()) out += " " + EscapeToken(t);
        out += "\n";
    }
    // Only the atoms and bonds that carry one, so a small molecule's text grows by three lines.
    size_t named = 0, folded = 0;
    // These counts must use the same tests as the loops below. If they differed, the reader would
    // meet a section heading where it expects a record, or the reverse, and refuse the whole text.
    for (const auto& a : atoms_) named += !a->GetPdbName().empty();
    for (const auto& b : bonds_) folded += b->GetFold() != 0;
    out += Format("pdbnames %zu\n", named);
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (!atoms_[i]->GetPdbName().empty()) out += Format("pdbname %zu ", i) + EscapeToken(atoms_[i]->GetPdbName()) + "\n";
    out += Format("folds %zu\n", folded);
    for (size_t i = 0; i < bonds_.size(); ++i)
        if (bonds_[i]->GetFold() != 0) out += Format("fold %zu %d\n", i, bonds_[i]->GetFold());
    out += Format("rules %zu\n", rules_.NumberOfRules());
    for (size_t i = 0; i < rules_.NumberOfRules(); ++i)
        out += "rule " + EscapeToken(rules_.GetKey(i)) + " " + EscapeToken(rules_.GetRule(rules_.GetKey(i))) + "\n";
    // The molecule the kept results describe (ResultsKey), 0 while they are pending: an edit saved before a
    // new analysis opens with them pending.
    out += Format("results %016llx\n", static_cast<unsigned long long>(results_.Stored(key)));
    // The closing line lets the reader tell a complete text from one cut off at a line end.
    out += "end\n";
    return out;
}

// Works in two stages: the whole text is first parsed and checked into local variables, and only
// then is the molecule changed, under the lock. Damaged text thus leaves the molecule as it was.
// Keep new checks in the first stage; nothing in the second can turn back.
bool CMolecule::GetFromModelText(const std::string& text, CMsgStack& msgs) {
    ModelReader r(text);
    Snapshot s;
    std::string name;
    uint64_t state = 0, show = 0;
    uint32_t mode = 0;
    double rot[16];
    Vec3 trans{}, center{};
    double scale = 1;
    int charge = 0, mult = 1;
    std::string keywords;
    std::vector<std::unique_ptr<CAnnotation>> notes;
    // Holds atom indices instead of pointers, because the atoms they refer to exist only after
    // restore() below.
    struct Residue {
        int secondary = 0, code = 0;
        std::string label;
        std::vector<int> atoms;
    };
    std::vector<Residue> residues;
    std::vector<CProperty> props;
    CCellBase rules;
    int version = 0;
    uint64_t resultsFor = 0;
    const auto read = [&]() -> bool {
        // A version above kVersion is refused here, since its sections could not be followed.
        // Older versions are read, and the sections they lack are skipped further down.
        if (!r.next(kHeader, 1) || !r.integer(1, version, 1, kVersion)) return false;
        if (!r.next("name", 1) || !r.str(1, name)) return false;
        size_t n = 0;
        if (!r.count("atoms", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            Snapshot::Atom a{};
            if (!r.next("atom", 9) || !r.integer(1, a.z, 0, kMaxElement) || !r.integer(2, a.type, -1000000, 1000000) ||
                !r.vec(3, a.pos) || !r.integer(6, a.charge.numerator, -1000000, 1000000) ||
                !r.integer(7, a.charge.denominator, 1, 1000000) || !r.integer(8, a.color) || !r.str(9, a.label))
                return false;
            s.atoms.push_back(std::move(a));
        }
        // Kept as a signed value so that atoms - 1 is -1 for a molecule without atoms. The index
        // range 0 to -1 then refuses every bond and valence, while a property of the whole
        // molecule, atom -1, still passes.
        const long long atoms = static_cast<long long>(s.atoms.size());
        if (!r.count("bonds", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            Snapshot::Link b{};
            if (!r.next("bond", 4) || !r.integer(1, b.a, 0, atoms - 1) || !r.integer(2, b.b, 0, atoms - 1) ||
                !r.integer(3, b.type, 0, kBondAromatic) || !r.str(4, b.label))
                return false;
            if (b.a == b.b) return r.fail("a bond joins an atom to itself");
            s.bonds.push_back(std::move(b));
        }
        if (!r.count("valences", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            Snapshot::Link v{};
            // An open valence has one atom and a free end point, so no second atom index is set.
            v.b = -1;
            if (!r.next("valence", 6) || !r.integer(1, v.a, 0, atoms - 1) || !r.integer(2, v.type, 0, kBondAromatic) ||
                !r.vec(3, v.end) || !r.str(6, v.label))
                return false;
            s.valences.push_back(std::move(v));
        }
        if (!r.count("residues", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            Residue res;
            long long members = 0;
            // The line's length depends on its fourth field, so next() asks for at least 4 fields
            // and the exact length is tested once the member count is known. That test must come
            // before the loop, which reads the words from index 5 on.
            if (!r.next("residue", 4, true) || !r.integer(1, res.secondary, 0, 3) ||
                !r.integer(2, res.code, -1000000, 1000000) || !r.str(3, res.label) || !r.integer(4, members, 0, atoms))
                return false;
            if (static_cast<long long>(r.words().size()) != 5 + members)
                return r.fail("a residue's atom count does not match its atoms");
            for (size_t k = 0; k < static_cast<size_t>(members); ++k) {
                int atom = 0;
                if (!r.integer(5 + k, atom, 0, atoms - 1)) return false;
                res.atoms.push_back(atom);
            }
            residues.push_back(std::move(res));
        }
        if (!r.next("display", 3) || !r.integer(1, state) || !r.integer(2, mode) || !r.integer(3, show)) return false;
        if (!r.next("view", 23)) return false;
        for (int i = 0; i < 16; ++i)
            if (!r.real(1 + i, rot[i])) return false;
        if (!r.vec(17, trans) || !r.vec(20, center) || !r.real(23, scale)) return false;
        // Zero and negative scales are refused here, as for annotations below.
        if (!(scale > 0)) return r.fail("the view scale is not positive");
        if (!r.next("calculations", 3) || !r.integer(1, charge, -1000, 1000) || !r.integer(2, mult, 1, 100) ||
            !r.str(3, keywords))
            return false;
        if (!r.count("annotations", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            Vec3 p;
            double f = 1;
            std::string t;
            if (!r.next("annotation", 5) || !r.vec(1, p) || !r.real(4, f) || !r.str(5, t)) return false;
            if (!(f > 0)) return r.fail("an annotation's scale is not positive");
            auto a = std::make_unique<CAnnotation>(t);
            // Position and scale are applied as changes to a new annotation, so the written
            // absolute values come back only if it starts at the origin with scale 1.
            a->DeltaTranslate(p[0], p[1], p[2]);
            a->DeltaScale(f);
            notes.push_back(std::move(a));
        }
        if (!r.count("properties", n)) return false;
        for (size_t i = 0; i < n; ++i) {
            int atom = -1;
            double v = 0;
            std::string pname, qual, ptext;
            if (!r.nextOf({"property", "table"}, 6)) return false;
            if (r.words()[0] == "table") {
                if (!readTable(r, atoms, props)) return false;
                continue;
            }
            // nextOf only ensures a minimum, which a table needs; a single property must have
            // exactly 7 words with its keyword.
            if (r.words().size() != 7) return r.fail("\"property\" needs 6 fields");
            // The number is checked for a text property as well, though only the constructor for
            // kind n uses it.
            if (!r.integer(1, atom, -1, atoms - 1) || !r.real(3, v) || !r.str(4, pname) || !r.str(5, qual) ||
                !r.str(6, ptext))
                return false;
            const std::string& kind = r.words()[2];
            if (kind != "n" && kind != "t") return r.fail("bad property kind \"" + kind + "\"");
            if (kind == "n")
                props.emplace_back(pname, atom, v, qual);
            else
                props.emplace_back(pname, atom, ptext, qual);
        }
        // For texts of version 1 and 2 the names and folds of the snapshot stay at their defaults.
        // The two vectors are sized from what was read, so their indices match s.atoms and s.bonds
        // in the copies below.
        if (version >= 3) {
            std::vector<std::string> names(s.atoms.size());
            std::vector<int> folds(s.bonds.size(), 0);
            if (!readNamesFoldsRules(r, names, folds, rules)) return false;
            for (size_t i = 0; i < names.size(); ++i) s.atoms[i].pdbName = std::move(names[i]);
            for (size_t i = 0; i < folds.size(); ++i) s.bonds[i].fold = folds[i];
        }
        if (version >= 4) {
            if (!r.next("results", 1)) return false;
            // The key has a fixed width of 16 hexadecimal digits, as the writer pads it, so a
            // shortened one is refused instead of being read as a different key. In base 16
            // from_chars accepts no "0x" prefix.
            const std::string& hex = r.words()[1];
            const auto parsed = std::from_chars(hex.data(), hex.data() + hex.size(), resultsFor, 16);
            if (hex.size() != 16 || parsed.ec != std::errc() || parsed.ptr != hex.data() + hex.size())
                return r.fail("bad value of \"results\"");
        }
        return r.next("end", 0);
    };
    if (!read()) {
        msgs.Push(kLevelError, "The molecule's \"model\" is damaged (" + r.error() + ").", "ModelStore", __LINE__);
        return false;
    }
    // A text in which no model style is switched on gets ball and spoke; the other display bits
    // are kept as they were read.
    if (!(show & kModelMask)) show |= kModelBallSpoke;

    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the residues are rebuilt, since they take their pointers from the new
    // atoms_.
    restore(s);
    name_ = name;
    state_ = state;
    mode_ = mode;
    show_ = show;
    std::copy(rot, rot + 16, rot_);
    trans_ = trans;
    center_ = center;
    scale_ = scale;
    calcs_.SetKeywords(keywords);
    calcs_.SetCharge(charge);
    calcs_.SetMultiplicity(mult);
    // Residues and annotations are the text's.
    metas_.erase(std::remove_if(metas_.begin(), metas_.end(),
                                [](const auto& m) {
                                    return dynamic_cast<CAnnotation*>(m.get()) || dynamic_cast<CResidue*>(m.get());
                                }),
                 metas_.end());
    for (const Residue& res : residues) {
        auto residue = std::make_unique<CResidue>(res.label, res.secondary);
        residue->SetResidueCode(res.code);
        // The index was checked against the number of atoms in the text, so it is valid here
        // because restore() has just built atoms_ from that same list.
        for (int a : res.atoms) residue->AddChild(atoms_[static_cast<size_t>(a)].get());
        metas_.push_back(std::move(residue));
    }
    for (auto& a : notes) metas_.push_back(std::move(a));
    props_ = std::move(props);
    if (version >= 3) rules_ = std::move(rules);  // an older text keeps no rules: the molecule's stay
    // The undo steps belong to the molecule that was replaced, so they go with it.
    undo_.clear();
    modified_ = 0;
    // Settled against the atoms once the folder's results are read (settleResultsOnOpen).
    results_.Read(resultsFor, version >= 4);
    return true;
}

void CMolecule::SetViewTransform(const double rot[16], const Vec3& trans, const Vec3& center, double scale) {
    std::copy(rot, rot + 16, rot_);
    trans_ = trans;
    center_ = center;
    scale_ = scale;
}

namespace {

// Links in a molecule folder are never followed: each is named once here and its entry read as missing.
// "Embedded" is its reader's to refuse; a link in "Graphics" costs the surfaces (true: leave them unread).
bool reportLinks(const CFileHandle& handle, CMsgStack& msgs) {
    const auto report = [&](const std::string& name) {
        msgs.Push(kLevelWarning, "\"" + name + "\" in \"" + handle.GetPath() + "\" is a link: it was left out.",
                  "ModelStore", __LINE__);
    };
    bool graphics = false;
    for (const auto& n : handle.LinkedEntries()) {
        if (n != "Embedded") report(n);
        // A link in place of the folder itself counts, in any letter case, as does a link found
        // inside it by the loop below.
        graphics = graphics || CompareNoCase(n, "Graphics") == 0;
    }
    for (const auto& n : handle.LinkedEntries("Graphics")) {
        report("Graphics/" + n);
        graphics = true;
    }
    return graphics;
}

}  // namespace

// Returns 0 on failure and the handle's open code otherwise. The molecule comes first, then its
// kept streams, binaries and surfaces, and the results are settled last, because that step looks
// at what the others have loaded. A failure after the model was read returns 0 with the molecule
// already replaced.
int CMolecule::GetFromStorage(CFileHandle& handle, CMsgStack& msgs) {
    std::string text;
    if (handle.IsNull()) {
        msgs.Push(kLevelError, "No molecule folder is open.", "ModelStore", __LINE__);
        return 0;
    }
    const bool graphicsLinked = reportLinks(handle, msgs);
    if (handle.HasEntry("model")) {
        if (!handle.ReadEntry("model", text, kMaxModelBytes, msgs)) return 0;
        CMsgStack local;
        // Messages are gathered in a local stack so that the user gets one message with the
        // folder's path and the reason in it.
        if (!GetFromModelText(text, local)) {
            msgs.Push(kLevelError, "Cannot open \"" + handle.GetPath() + "\": " + local.GetText(0), "ModelStore", __LINE__);
            return 0;
        }
        if (!readKeptStreams(handle, msgs)) return 0;
    } else {
        // Conformer and analysis folders hold no "model": the molecule comes from the engine input, its
        // geometry and results from the archive and property archive beside it.
        CMsgStack local;
        if (!handle.ReadEntry("input", text, kMaxModelBytes, local) || !GetFromQVInput(text, local)) {
            msgs.Push(kLevelError,
                      "Cannot open \"" + handle.GetPath() + "\": it holds no \"model\", and its \"input\" cannot be read" +
                          (local.GetSize() ? " (" + local.GetText(0) + ")" : std::string()) + ".",
                      "ModelStore", __LINE__);
            return 0;
        }
        // The kept streams are read on their own only when the results can't be retrieved; the
        // open fails when both fail. The lock below is taken after these calls and released at the
        // end of this block, before settleResultsOnOpen locks the same mutex.
        if (!ModelRetrieveResults(handle, msgs) && !readKeptStreams(handle, msgs)) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        modified_ = 0;
    }
    if (!binaries_.GetFromStorage(handle, msgs)) return 0;
    if (!graphicsLinked) graphics_.LoadAllData(handle.EntryPath("Graphics"), msgs);  // a bad surface does not stop the molecule
    // Takes mutex_ itself, so it has to run before the lock on the next line.
    settleResultsOnOpen();
    std::lock_guard<std::mutex> lock(mutex_);
    storageName_ = handle.GetPath();
    return handle.GetOpenCode();
}

// Decides whether the results read from the folder belong to the atoms just loaded. A text that
// names its molecule is judged by the key; an older one by comparing the atoms in its archive;
// with neither, the results stay pending and the surfaces made from them are dropped.
void CMolecule::settleResultsOnOpen() {
    const uint64_t key = ResultsKey();
    std::lock_guard<std::mutex> lock(mutex_);
    // The engine's atoms: real atoms in order, then open valences as hydrogens.
    std::vector<int> numbers;
    std::vector<Vec3> positions;
    // Entries with atomic number 0 or less are left out. An oxygen with two open valences gives
    // the numbers 8, 1, 1, with the valences' end points as the positions of the hydrogens.
    for (const auto& a : atoms_)
        if (a->GetNumber() > 0) numbers.push_back(a->GetNumber()), positions.push_back(a->GetPosition());
    for (const auto& v : valences_) numbers.push_back(1), positions.push_back(v->GetEnd());
    bool current = false;
    if (results_.Named()) {
        current = results_.Describes(key);
    } else if (const auto archive = outputs_.find("archive"); archive != outputs_.end()) {
        // A folder saved before the results were tied to their molecule: its archive's atoms must be these.
        // Without an archive nothing shows which molecule its kept results describe: they open pending.
        ArchiveGeometry geometry;
        CMsgStack ignored;
        // The element lists must agree in length and order, so the same atoms in another order
        // don't match. The size test has to come before the loop, which indexes both coordinate
        // lists together.
        current = ReadArchiveGeometry(archive->second, "archive", geometry, ignored) &&
                  geometry.elements == numbers && geometry.coords.size() == positions.size();
        // Having `current` in the condition ends the loop at the first mismatch. The tolerance
        // applies to each coordinate separately, not to the distance between the atoms.
        for (size_t i = 0; current && i < positions.size(); ++i)
            for (int c = 0; c < 3; ++c)
                current = current && std::fabs(geometry.coords[i][c] - positions[i][c]) <= kGridAtomTolerance;
    }
    results_.Settle(current, key);
    if (!current) {
        graphics_.DropResults();
    } else {
        graphics_.DropForeignResults(numbers, positions);  // grids of other atoms are not drawn as these
    }
    graphics_.ClearModified();  // what the folder holds: nothing to save
}

// A refresh is a full open: edits that were not saved are replaced by what the folder holds.
int CMolecule::RefreshFromStorage(CFileHandle& handle, CMsgStack& msgs) { return GetFromStorage(handle, msgs); }

// Collects and stages everything first and makes it count with one Commit at the end. mutex_ isn't
// held meanwhile, because PutToModelText locks it itself.
bool CMolecule::PutToStorage(CFileHandle& handle, CMsgStack& msgs) {
    if (!handle.IsWritable()) {
        msgs.Push(kLevelError, "\"" + handle.GetPath() + "\" is not open for writing.", "ModelStore", __LINE__);
        return false;
    }
    CStream input;
    input.fopen();
    // Nothing has been staged at this point, so a molecule that can't be written as engine input
    // leaves the handle open and the folder as it was.
    if (!PutToQVInput(input, msgs)) return false;
    std::vector<std::pair<std::string, std::string>> entries = {{"_quorvel", std::string(kMoleculeMarker) + "\n"},
                                                                {"input", input.GetString()}};
    stageKeptStreams(handle, entries);
    entries.emplace_back("model", PutToModelText());
    // A link in the folder is not the molecule's: the save leaves none, so nothing is written through one.
    bool staged = handle.DropLinks(msgs) && binaries_.PutToStorage(handle, msgs) &&
                  graphics_.PutAllData(handle.EntryPath("Graphics"), msgs);
    // Once a step has failed, `staged` stays false and the remaining entries are skipped, so
    // Commit is reached only when each step before it succeeded.
    for (const auto& e : entries) staged = staged && handle.StageEntry(e.first, e.second, msgs);
    if (!staged || !handle.Commit(msgs)) {
        handle.Close();
        return false;
    }
    // The molecule counts as saved, and takes the folder's path as its own, only after the commit;
    // a failed save leaves it marked as modified.
    std::lock_guard<std::mutex> lock(mutex_);
    modified_ = 0;
    storageName_ = handle.GetPath();
    return true;
}
