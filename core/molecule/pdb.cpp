// Reading Protein Data Bank entries: atoms of one model, bonds from CONECT records, distances inside residues
// and the links between consecutive residues, the bond orders of the standard residues, residues with their
// helices and sheets, and open valences where the entry leaves hydrogens out.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/elements.h"
#include "core/molecule/molecule.h"
#include "runtime/decimal_number.h"

namespace {

constexpr size_t kMaxAtoms = 1000000;       // per model; a larger entry is cut with a message
constexpr size_t kMaxResidueForDistance = 500;  // bonding by distance is quadratic in a residue's atoms
constexpr int kMaxLineMessages = 20;
constexpr size_t kMaxListedSerials = 10;  // repeated atom numbers a message names
constexpr double kBondTolerance = 0.45;  // Å beyond the sum of covalent radii
constexpr double kMinBondLength = 0.4;

// Double bonds of the standard amino-acid residues (the backbone C=O of every one of them is added too).
const std::map<std::string, std::vector<std::pair<const char*, const char*>>>& ResidueDoubleBonds() {
    static const std::map<std::string, std::vector<std::pair<const char*, const char*>>> table = {
        {"ALA", {}}, {"CYS", {}}, {"GLY", {}}, {"ILE", {}}, {"LEU", {}}, {"LYS", {}}, {"MET", {}}, {"PRO", {}},
        {"SER", {}}, {"THR", {}}, {"VAL", {}},
        {"ARG", {{"CZ", "NH2"}}},
        {"ASN", {{"CG", "OD1"}}},
        {"ASP", {{"CG", "OD1"}}},
        {"GLN", {{"CD", "OE1"}}},
        {"GLU", {{"CD", "OE1"}}},
        {"HIS", {{"CG", "CD2"}, {"ND1", "CE1"}}},
        {"PHE", {{"CG", "CD1"}, {"CD2", "CE2"}, {"CE1", "CZ"}}},
        {"TYR", {{"CG", "CD1"}, {"CD2", "CE2"}, {"CE1", "CZ"}}},
        {"TRP", {{"CG", "CD1"}, {"CD2", "CE2"}, {"CE3", "CZ3"}, {"CZ2", "CH2"}}},
    };
    return table;
}

// Elements that take hydrogens on their open valences.
bool TakesHydrogens(int z) {
    switch (z) {
    case 5: case 6: case 7: case 8: case 9: case 15: case 16: case 17: case 34: case 35: case 53: return true;
    default: return false;
    }
}

struct Atom {
    int serial;
    std::string name;  // trimmed
    int z;
    int charge;
    Vec3 pos;
    size_t residue;
};

struct Residue {
    std::string name;
    char chain;
    int seq;
    char icode;
    bool hetero;
    bool chainBreakBefore;  // a TER record came before it
    size_t first, count;    // its atoms
};

struct Range {
    char chain;
    int from, to;
    int secondary;
};

// Alternate locations, per atom: the first location the entry gives it is kept. An atom is its place (chain,
// residue number and insertion code, columns 22-27) and its name; a place keeps the residue first read there,
// so the other residue of a point mutation given as alternates goes with its location.
struct Alternates {
    std::unordered_map<std::string, char> locationOf;     // place and name -> the location kept
    std::unordered_map<std::string, std::string> residueAt;  // place -> the residue first read there
    size_t passedOver = 0;

    // True for an atom line of another location than its atom's first (counted).
    bool PassOver(char location, const std::string& place, const std::string& resName, const std::string& name) {
        if (location == ' ') return false;
        auto there = residueAt.find(place);
        bool other = there != residueAt.end() && there->second != resName;
        if (!other) other = locationOf.emplace(place + name, location).first->second != location;
        passedOver += other;
        return other;
    }
};

// "3, 7, 12", at most kMaxListedSerials of them, then how many more.
std::string ListedNumbers(const std::set<int>& numbers) {
    std::string list;
    size_t listed = 0;
    for (int n : numbers) {
        if (listed++ == kMaxListedSerials) break;
        list += (list.empty() ? "" : ", ") + std::to_string(n);
    }
    if (numbers.size() > kMaxListedSerials) list += Format(" and %zu more", numbers.size() - kMaxListedSerials);
    return list;
}

// True when one of the residue's atoms (in atoms) has the name.
bool ResidueHoldsName(const Residue& r, const std::vector<Atom>& atoms, const std::string& name) {
    for (size_t i = r.first; i < r.first + r.count; ++i)
        if (atoms[i].name == name) return true;
    return false;
}

std::string Field(const std::string& line, size_t from, size_t width) {
    if (from >= line.size()) return std::string();
    std::string s = line.substr(from, width);
    Trim(s);
    return s;
}

// Numbers by the molecule input's decimal rule, each its whole field: a NUL byte inside one refuses it.
bool ParseInt(const std::string& text, int& value) {
    long long v = 0;
    if (text.size() > 9 || !zq::runtime::readDecimalIntegerWord(text, &v)) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseCoordinate(const std::string& text, double& value) {
    double v = 0.0;
    if (!zq::runtime::readDecimalRealWord(text, &v) || !std::isfinite(v) || std::fabs(v) >= 1e6) return false;
    value = v;
    return true;
}

// The element of an atom line: columns 77-78, else from the atom name as the format places it.
int ElementOf(const std::string& line, const std::string& rawName) {
    std::string symbol = Field(line, 76, 2);
    if (symbol.empty()) {
        if (rawName.size() < 2) return -1;
        symbol = (rawName[0] == ' ' || std::isdigit(static_cast<unsigned char>(rawName[0]))) ? rawName.substr(1, 1)
                                                                                            : rawName.substr(0, 2);
        Trim(symbol);
    }
    if (symbol == "D" || symbol == "d") return 1;  // deuterium
    for (char c : symbol)
        if (!std::isalpha(static_cast<unsigned char>(c))) return -1;
    const int z = ElementBySymbol(symbol);
    return z > 0 ? z : -1;
}

// Columns 79-80 ("2+", "1-"); 0 when blank or unreadable.
int ChargeOf(const std::string& line) {
    const std::string c = Field(line, 78, 2);
    if (c.size() != 2 || !std::isdigit(static_cast<unsigned char>(c[0])) || (c[1] != '+' && c[1] != '-')) return 0;
    return (c[0] - '0') * (c[1] == '+' ? 1 : -1);
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Unit(const Vec3& a) {
    const double n = std::sqrt(Dot(a, a));
    return n > 1e-12 ? Scale(a, 1 / n) : Vec3{1, 0, 0};
}
// A unit vector perpendicular to the unit u, turned toward `hint` when the hint is not along u.
Vec3 Perpendicular(const Vec3& u, const Vec3* hint) {
    if (hint) {
        const Vec3 p = Sub(*hint, Scale(u, Dot(*hint, u)));
        if (Dot(p, p) > 1e-8) return Unit(p);
    }
    const Vec3 axis = std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return Unit(Cross(u, axis));
}

// Unit directions for `count` hydrogens on an atom whose bonds point along the unit vectors `bonds`, with
// `domains` electron domains (4 tetrahedral, 3 trigonal, 2 linear). `away` is the direction of a neighbour's
// other neighbour: new hydrogens stand staggered (trans) to it.
std::vector<Vec3> HydrogenDirections(const std::vector<Vec3>& bonds, int count, int domains, const Vec3* away) {
    std::vector<Vec3> out;
    const double tetra = std::acos(-1.0 / 3);
    if (bonds.empty()) {
        static const Vec3 t[4] = {{0, 0, 1}, {0.9428, 0, -1.0 / 3}, {-0.4714, 0.8165, -1.0 / 3}, {-0.4714, -0.8165, -1.0 / 3}};
        static const Vec3 tri[3] = {{1, 0, 0}, {-0.5, 0.8660, 0}, {-0.5, -0.8660, 0}};
        static const Vec3 lin[2] = {{1, 0, 0}, {-1, 0, 0}};
        const Vec3* set = domains == 2 ? lin : domains == 3 ? tri : t;
        for (int i = 0; i < count; ++i) out.push_back(Unit(set[i % domains]));
        return out;
    }
    Vec3 sum{0, 0, 0};
    for (const Vec3& b : bonds) sum = Add(sum, b);
    const int k = static_cast<int>(bonds.size());
    if (k == 1) {
        // Around the one bond, at the geometry's angle from it, the first one trans to `away`.
        const Vec3 u = bonds[0];
        const double angle = domains == 2 ? M_PI : domains == 3 ? 2 * M_PI / 3 : tetra;
        Vec3 hint;
        if (away) hint = Scale(*away, -1.0);
        const Vec3 p = Perpendicular(u, away ? &hint : nullptr), q = Cross(u, p);
        const int around = domains == 3 ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            const double phi = 2 * M_PI * (i % around) / around;
            const Vec3 side = Add(Scale(p, std::cos(phi)), Scale(q, std::sin(phi)));
            out.push_back(Unit(Add(Scale(u, std::cos(angle)), Scale(side, std::sin(angle)))));
        }
        return out;
    }
    const Vec3 back = Unit(Scale(sum, -1.0));
    if (k == 2 && domains == 4 && count >= 1) {
        // Both hydrogens in the plane across the two bonds, at the tetrahedral angle between them.
        const Vec3 n = Dot(sum, sum) > 1e-8 ? Unit(Cross(bonds[0], bonds[1])) : Perpendicular(bonds[0], nullptr);
        const double half = tetra / 2;
        for (int i = 0; i < count; ++i)
            out.push_back(Unit(Add(Scale(back, std::cos(half)), Scale(n, (i % 2 ? -1 : 1) * std::sin(half)))));
        return out;
    }
    for (int i = 0; i < count; ++i) out.push_back(Dot(sum, sum) > 1e-8 ? back : Perpendicular(bonds[0], nullptr));
    return out;
}

}  // namespace

int CMolecule::GetFromPDB(std::istream& in, int which, CMsgStack& msgs) {
    std::vector<Atom> atoms;
    std::vector<Residue> residues;
    std::vector<std::pair<int, int>> conect;  // serial pairs
    std::unordered_set<int> entrySerials;     // every atom serial of the entry
    std::unordered_set<int> modelSerials, repeatedSerials;  // of the model read: a CONECT cannot tell repeats apart
    Alternates alternates;
    std::vector<Range> ranges;
    int models = 0, model = 0, badLines = 0, lineNo = 0, terLine = 0;
    bool inModel = false, ter = false, full = false;
    auto refuse = [&](const std::string& why) {
        if (++badLines <= kMaxLineMessages)
            msgs.Push(kLevelWarning, Format("PDB line %d: %s; the line is skipped.", lineNo, why.c_str()), "pdb", __LINE__);
    };
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string record = Field(line, 0, 6);
        if (record == "END") break;
        if (record == "MODEL") {
            ++models;
            inModel = true;
            model = models;
            continue;
        }
        if (record == "ENDMDL") {
            inModel = false;
            continue;
        }
        // Records outside MODEL/ENDMDL belong to the only model of an entry without MODEL records.
        const int current = inModel ? model : (models == 0 ? 1 : 0);
        if (record == "TER") {
            ter = true;
            terLine = lineNo;
            continue;
        }
        if (record == "HELIX" || record == "SHEET") {
            const bool helix = record == "HELIX";
            const std::string chainA = Field(line, helix ? 19 : 21, 1), chainB = Field(line, helix ? 31 : 32, 1);
            int from = 0, to = 0;
            if (!ParseInt(Field(line, helix ? 21 : 22, 4), from) || !ParseInt(Field(line, 33, 4), to)) {
                refuse("cannot read the residue range of a " + record + " record");
                continue;
            }
            if (chainA == chainB) ranges.push_back({chainA.empty() ? ' ' : chainA[0], from, to, helix ? 1 : 2});
            continue;
        }
        if (record == "CONECT") {
            int from = 0;
            if (!ParseInt(Field(line, 6, 5), from)) {
                refuse("cannot read the atom number of a CONECT record");
                continue;
            }
            for (size_t col : {11, 16, 21, 26}) {
                const std::string f = Field(line, col, 5);
                int to = 0;
                if (f.empty()) continue;
                if (!ParseInt(f, to)) {
                    refuse("cannot read a bonded atom number of a CONECT record");
                    break;
                }
                conect.emplace_back(from, to);
            }
            continue;
        }
        if (record != "ATOM" && record != "HETATM") continue;
        int serial = 0;
        const bool numbered = ParseInt(Field(line, 6, 5), serial);
        if (numbered) entrySerials.insert(serial);  // any model, any location
        if (current != which) continue;
        if (numbered && !modelSerials.insert(serial).second) repeatedSerials.insert(serial);
        if (full) continue;
        if (line.size() < 54) {
            refuse("the atom record is shorter than its coordinates");
            continue;
        }
        Atom a;
        Vec3& p = a.pos;
        if (!ParseCoordinate(Field(line, 30, 8), p[0]) || !ParseCoordinate(Field(line, 38, 8), p[1]) ||
            !ParseCoordinate(Field(line, 46, 8), p[2])) {
            refuse("cannot read the atom's coordinates");
            continue;
        }
        const std::string rawName = line.substr(12, 4);
        a.z = ElementOf(line, rawName);
        if (a.z < 0) {
            refuse("the atom's element is not known");
            continue;
        }
        const std::string resName = Field(line, 17, 3);
        const std::string place = line.substr(21, 6);
        if (alternates.PassOver(line[16], place, resName, rawName)) continue;
        if (atoms.size() >= kMaxAtoms) {
            msgs.Push(kLevelWarning, Format("The entry has more than %zu atoms in a model; the rest are not read.", kMaxAtoms),
                      "pdb", __LINE__);
            full = true;
            continue;
        }
        if (!ParseInt(Field(line, 6, 5), a.serial)) a.serial = -1;  // unnumbered: CONECT cannot name it
        a.name = rawName;
        Trim(a.name);
        a.charge = ChargeOf(line);
        const char chain = line[21];
        int seq = 0;
        ParseInt(Field(line, 22, 4), seq);
        const char icode = line.size() > 26 ? line[26] : ' ';
        // A TER record ends a chain between residues: one inside a residue (the next atom of the same residue,
        // with a name the residue does not hold yet) used to split it and drop its bonds across the record.
        const bool sameResidue = !residues.empty() && residues.back().name == resName &&
                                 residues.back().chain == chain && residues.back().seq == seq &&
                                 residues.back().icode == icode;
        if (ter && sameResidue && !ResidueHoldsName(residues.back(), atoms, a.name)) {
            msgs.Push(kLevelNote,
                      Format("PDB line %d: a TER record inside residue %s %d%s ends no chain; the residue is read "
                             "whole.", terLine, resName.c_str(), seq,
                             chain == ' ' ? "" : Format(" of chain %c", chain).c_str()),
                      "pdb", __LINE__);
            ter = false;
        }
        if (!sameResidue || ter) {
            residues.push_back({resName, chain, seq, icode, record == "HETATM", ter, atoms.size(), 0});
            alternates.residueAt.emplace(place, resName);
            ter = false;
        }
        a.residue = residues.size() - 1;
        ++residues.back().count;
        atoms.push_back(a);
    }
    if (badLines > kMaxLineMessages)
        msgs.Push(kLevelWarning, Format("%d more PDB lines could not be read.", badLines - kMaxLineMessages), "pdb", __LINE__);
    if (alternates.passedOver)
        msgs.Push(kLevelNote, Format("%zu alternate atom location%s passed over; each atom keeps the first "
                                     "location the entry gives it.", alternates.passedOver,
                                     alternates.passedOver == 1 ? " was" : "s were"), "pdb", __LINE__);
    if (models == 0 && !atoms.empty()) models = 1;
    if (atoms.empty()) {
        if (models == 0) msgs.Push(kLevelError, "The PDB entry holds no atoms.", "pdb", __LINE__);
        else msgs.Push(kLevelError, Format("The PDB entry has %d models; model %d has no atoms.", models, which), "pdb", __LINE__);
        return models;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    const size_t base = atoms_.size();
    for (const Atom& a : atoms) {
        const ElementInfo* e = GetElement(a.z);
        atoms_.push_back(std::make_unique<CCenter>(a.z, a.pos, Format("%s%zu", e->symbol, atoms_.size() + 1)));
        if (a.charge) atoms_.back()->SetFormalCharge(CFraction(a.charge));
        atoms_.back()->SetPdbName(a.name);
    }
    auto center = [&](size_t i) { return atoms_[base + i].get(); };

    // Bonds: a set of index pairs, each made once, with its order.
    std::map<std::pair<size_t, size_t>, int> bonds;
    auto bond = [&](size_t i, size_t j, int order) {
        if (i == j) return;
        auto key = std::minmax(i, j);
        auto it = bonds.find(key);
        if (it == bonds.end()) bonds.emplace(key, order);
        else it->second = std::max(it->second, order);
    };
    auto bonded = [&](size_t i, size_t j) {
        const double d = Distance(atoms[i].pos, atoms[j].pos);
        const double limit = GetElement(atoms[i].z)->covalentRadius + GetElement(atoms[j].z)->covalentRadius + kBondTolerance;
        return d > kMinBondLength && d < limit;
    };
    size_t skippedResidues = 0;
    for (const Residue& r : residues) {
        if (r.count > kMaxResidueForDistance) {
            ++skippedResidues;
            continue;
        }
        for (size_t i = r.first; i < r.first + r.count; ++i)
            for (size_t j = i + 1; j < r.first + r.count; ++j)
                if (bonded(i, j)) bond(i, j, kBondSingle);
    }
    if (skippedResidues)
        msgs.Push(kLevelWarning, Format("%zu residues have more than %zu atoms; their bonds come from CONECT records only.",
                                        skippedResidues, kMaxResidueForDistance), "pdb", __LINE__);
    auto atomNamed = [&](const Residue& r, const char* name) -> long {
        for (size_t i = r.first; i < r.first + r.count; ++i)
            if (atoms[i].name == name) return static_cast<long>(i);
        return -1;
    };
    // Peptide and nucleotide links between consecutive residues of one chain.
    for (size_t k = 1; k < residues.size(); ++k) {
        const Residue &prev = residues[k - 1], &r = residues[k];
        if (r.chainBreakBefore || r.chain != prev.chain) continue;
        for (const auto& link : {std::make_pair("C", "N"), std::make_pair("O3'", "P")}) {
            const long i = atomNamed(prev, link.first), j = atomNamed(r, link.second);
            if (i >= 0 && j >= 0 && bonded(size_t(i), size_t(j))) bond(size_t(i), size_t(j), kBondSingle);
        }
    }
    // CONECT pairs between atoms of the model read.
    std::unordered_map<int, size_t> bySerial;
    for (size_t i = 0; i < atoms.size(); ++i)
        if (atoms[i].serial >= 0) bySerial.emplace(atoms[i].serial, i);
    size_t dangling = 0;  // bonds naming an atom the entry does not hold (other models' atoms are no fault)
    std::set<int> ambiguous;  // repeated serials CONECT records name
    for (const auto& c : conect) {
        const bool firstRepeated = repeatedSerials.count(c.first) > 0, secondRepeated = repeatedSerials.count(c.second) > 0;
        if (firstRepeated || secondRepeated) {
            if (firstRepeated) ambiguous.insert(c.first);
            if (secondRepeated) ambiguous.insert(c.second);
            continue;
        }
        auto a = bySerial.find(c.first), b = bySerial.find(c.second);
        if (a != bySerial.end() && b != bySerial.end()) bond(a->second, b->second, kBondSingle);
        else if (!entrySerials.count(c.first) || !entrySerials.count(c.second)) ++dangling;
    }
    if (dangling)
        msgs.Push(kLevelWarning, Format("%zu CONECT bonds name atoms the entry does not hold; they are passed over.",
                                        dangling), "pdb", __LINE__);
    if (!ambiguous.empty())
        msgs.Push(kLevelWarning, Format("CONECT bonds through atom numbers that more than one atom of the model "
                                        "carries are passed over: %s.", ListedNumbers(ambiguous).c_str()),
                  "pdb", __LINE__);
    // Double bonds of the standard residues, where the distance bond is there.
    for (const Residue& r : residues) {
        auto it = ResidueDoubleBonds().find(r.name);
        if (it == ResidueDoubleBonds().end()) continue;
        std::vector<std::pair<const char*, const char*>> doubles = it->second;
        doubles.emplace_back("C", "O");
        for (const auto& d : doubles) {
            const long i = atomNamed(r, d.first), j = atomNamed(r, d.second);
            if (i < 0 || j < 0) continue;
            auto b = bonds.find(std::minmax(size_t(i), size_t(j)));
            if (b != bonds.end()) b->second = kBondDouble;
        }
    }
    std::vector<std::vector<size_t>> neighbours(atoms.size());
    std::vector<int> orderSum(atoms.size(), 0), maxOrder(atoms.size(), 0);
    for (const auto& b : bonds) {
        const size_t i = b.first.first, j = b.first.second;
        bonds_.push_back(std::make_unique<CLink>(center(i), center(j), b.second,
                                                 center(i)->GetLabel() + "-" + center(j)->GetLabel()));
        neighbours[i].push_back(j), neighbours[j].push_back(i);
        orderSum[i] += b.second, orderSum[j] += b.second;
        maxOrder[i] = std::max(maxOrder[i], b.second), maxOrder[j] = std::max(maxOrder[j], b.second);
    }

    // Open valences: the lowest standard valence (shifted by the formal charge) not below the bonds' orders.
    for (size_t i = 0; i < atoms.size(); ++i) {
        const Atom& a = atoms[i];
        const Residue& r = residues[a.residue];
        const bool halide = a.z == 9 || a.z == 17 || a.z == 35 || a.z == 53;
        if (!TakesHydrogens(a.z) || (r.count == 1 && halide)) continue;  // a lone halogen is an ion
        const ElementInfo* e = GetElement(a.z);
        int hydrogens = 0;
        for (int v : e->valences) {
            if (v <= 0) continue;
            const int target = (a.z == 5 || a.z == 6) ? v - std::abs(a.charge) : v + a.charge;
            if (target >= orderSum[i]) {
                hydrogens = target - orderSum[i];
                break;
            }
        }
        if (hydrogens <= 0) continue;
        // Trigonal beside a double bond, or on N and O conjugated with one (amides, acids, guanidines).
        bool conjugated = false;
        for (size_t j : neighbours[i]) conjugated = conjugated || maxOrder[j] >= 2;
        int domains = 4;
        if (maxOrder[i] >= 3 || (maxOrder[i] == 2 && orderSum[i] - 2 >= 2 && neighbours[i].size() == 2)) domains = 2;
        else if (maxOrder[i] == 2 || ((a.z == 7 || a.z == 8) && conjugated)) domains = 3;
        if (static_cast<int>(neighbours[i].size()) + hydrogens > domains) domains = 4;
        std::vector<Vec3> dirs;
        for (size_t j : neighbours[i]) dirs.push_back(Unit(Sub(atoms[j].pos, a.pos)));
        const Vec3* away = nullptr;
        Vec3 awayDir;
        if (neighbours[i].size() == 1) {
            const size_t j = neighbours[i][0];
            for (size_t k : neighbours[j])
                if (k != i) {
                    awayDir = Unit(Sub(atoms[k].pos, atoms[j].pos));
                    away = &awayDir;
                    break;
                }
        }
        const double length = e->covalentRadius + GetElement(1)->covalentRadius;
        CCenter* c = center(i);
        int n = 0;
        for (const Vec3& d : HydrogenDirections(dirs, hydrogens, domains, away)) {
            valences_.push_back(std::make_unique<CLink>(c, nullptr, kBondSingle, Format("%s-ov%d", c->GetLabel().c_str(), ++n)));
            valences_.back()->SetEnd(Add(a.pos, Scale(d, length)));
            c->AddChild(valences_.back().get());
        }
    }

    // Residues, with the helices and sheets that cover them.
    for (const Residue& r : residues) {
        int secondary = 0;
        for (const Range& g : ranges)
            if (g.chain == r.chain && r.seq >= g.from && r.seq <= g.to) secondary = g.secondary;
        std::string label = r.name + std::to_string(r.seq) + (r.icode != ' ' ? std::string(1, r.icode) : "");
        if (r.chain != ' ') label += std::string(":") + r.chain;
        metas_.push_back(std::make_unique<CResidue>(label, secondary));
        for (size_t i = r.first; i < r.first + r.count; ++i) metas_.back()->AddChild(center(i));
    }
    center_ = {0, 0, 0};
    for (size_t i = 0; i < atoms_.size(); ++i) center_ = Add(center_, atoms_[i]->GetPosition());
    center_ = Scale(center_, 1.0 / atoms_.size());
    trans_ = {0, 0, 0};
    return models;
}
