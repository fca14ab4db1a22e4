// Reader of the validation-suite files and the typing run shared by the typing test and benchmark.
#include "mechanics/forcefield/tests/mmff_suite.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_typing.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_settings.h"
#include "runtime/text_utils.h"

using zq::molecule::setMmPrintLevel;

using zq::forcefield::buildRingDS;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::mmffParamFile;
using zq::forcefield::setupMmffForceField;
using zq::forcefield::typePropertyTable;
using zq::molecule::typeLabelOf;

namespace zq::test {

namespace {

// A carriage return at the end of a line is dropped, so exact comparisons such as the one with
// "$$$$" also work on files with CRLF line ends.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// SD files use fixed columns, and neighbouring numbers may touch: "100101" read with width 3 gives
// 100 and then 101, which splitting at blanks could not do. A line that ends before the column
// gives 0, as does a blank field, and the length test keeps substr from throwing.
int field(const std::string& line, size_t at, size_t width) {
    if (line.size() <= at) return 0;
    return std::atoi(line.substr(at, width).c_str());
}

// The molecule through the exported set-up functions, with the two ions' hints and the molecule's own.
std::shared_ptr<MmMolecule> buildMolecule(const SuiteMolecule& m, const std::string& keywords,
                                          const double* coords, int& status) {
    const int n = static_cast<int>(m.element.size());
    status = 0;
    // The shared pointer carries freeMmMolecule as its deleter, so callers never free the molecule
    // themselves.
    std::shared_ptr<MmMolecule> mol(createMmMolecule(n + 4, 0, keywords.c_str(), &status), freeMmMolecule);
    if (!mol) {
        // A null molecule must not come back with status 0, so a failure without a code of its own
        // is reported as 12.
        if (!status) status = 12;
        return mol;
    }
    for (int a = 0; a < n; ++a) {
        const size_t k = static_cast<size_t>(a);
        const char* hint = nullptr;
        if (m.name == "FE3PW3" && m.element[k] == 26) hint = "+3";
        if (m.name == "CU1PW1" && m.element[k] == 29) hint = "CU+1";
        // The molecule's own hint comes last and replaces an ion hint set above. The hint list may
        // be shorter than the atom list, and an empty entry counts as no hint.
        if (k < m.hints.size() && !m.hints[k].empty()) hint = m.hints[k].c_str();
        // Atoms are numbered from 1 in the molecule but from 0 in the arrays, so atom a + 1 takes
        // the three coordinates from 3 * k on. Coordinates passed by the caller replace those of
        // the suite file and need the same layout.
        setMmAtom(mol.get(), a + 1, m.element[k], nullptr, hint, coords ? coords + 3 * k : &m.xyz[3 * k], 0);
    }
    for (size_t b = 0; b < m.bondA.size(); ++b) setMmBond(mol.get(), m.bondA[b], m.bondB[b], m.bondOrder[b]);
    mol->totalCharge = m.charge;
    // The hook runs last, so it sees the finished atoms and bonds and can override anything set
    // above, the total charge included.
    if (m.prepare) m.prepare(*mol);
    return mol;
}

}  // namespace

std::vector<SuiteMolecule> readSuiteSdf(const std::string& gzPath) {
    std::vector<SuiteMolecule> out;
    const std::vector<std::string> all = lines(readGz(gzPath));
    size_t i = 0;
    // A record opens with four header lines: the name, two lines that are skipped and the counts.
    // Fewer than four remaining lines cannot start a molecule, which also ends the loop at
    // trailing blank lines.
    while (i + 3 < all.size()) {
        SuiteMolecule m;
        m.name = all[i];
        const std::string& counts = all[i + 3];
        // The atom and bond counts stand in columns 0 to 2 and 3 to 5. If both are zero, the two
        // loops below do nothing and the atoms and bonds can only come from V30 blocks.
        const int na = field(counts, 0, 3), nb = field(counts, 3, 3);
        i += 4;
        for (int a = 0; a < na && i < all.size(); ++a, ++i) {
            std::istringstream in(all[i]);
            double x = 0, y = 0, z = 0;
            std::string sym;
            in >> x >> y >> z >> sym;
            m.element.push_back(atomSymbolToNum(sym.c_str()));
            m.xyz.insert(m.xyz.end(), {x, y, z});
        }
        for (int b = 0; b < nb && i < all.size(); ++b, ++i) {
            m.bondA.push_back(field(all[i], 0, 3));
            m.bondB.push_back(field(all[i], 3, 3));
            const int order = field(all[i], 6, 3);
            m.bondOrder.push_back(order == 4 ? 5 : order);  // SD aromatic bonds are delocalised ones here
        }
        for (; i < all.size() && all[i] != "$$$$"; ++i) {
            // V3000 blocks (files with more than 999 atoms): "M  V30 <n> <symbol> x y z ..." and
            // "M  V30 <n> <order> <a> <b>", charges as CHG= words.
            if (all[i].rfind("M  V30 BEGIN ATOM", 0) == 0 || all[i].rfind("M  V30 BEGIN BOND", 0) == 0) {
                // In "M  V30 BEGIN ATOM" the block's name starts at index 13, so its first letter
                // tells atoms from bonds.
                const bool atoms = all[i][13] == 'A';
                // The inner loop stops on the block's END line. The continue below then lets the
                // outer loop step past it, so the outer loop must not advance twice.
                for (++i; i < all.size() && all[i].rfind("M  V30 END", 0) != 0; ++i) {
                    // Six characters cover the "M  V30" prefix, so the first number read is the
                    // running index, which is not used further.
                    std::istringstream in(all[i].substr(6));
                    int index = 0;
                    in >> index;
                    if (atoms) {
                        std::string sym;
                        double x = 0, y = 0, z = 0;
                        in >> sym >> x >> y >> z;
                        m.element.push_back(atomSymbolToNum(sym.c_str()));
                        m.xyz.insert(m.xyz.end(), {x, y, z});
                        for (std::string w; in >> w;)
                            if (w.rfind("CHG=", 0) == 0) m.charge += std::atoi(w.c_str() + 4);
                    } else {
                        int order = 0, a = 0, b = 0;
                        in >> order >> a >> b;
                        m.bondA.push_back(a);
                        m.bondB.push_back(b);
                        m.bondOrder.push_back(order == 4 ? 5 : order);
                    }
                }
                continue;
            }
            // An "M  CHG" line holds a count and then pairs of atom and charge. Only the sum is
            // kept: the pairs 3 1 and 7 -1 add 0 to the molecule's charge.
            if (all[i].rfind("M  CHG", 0) != 0) continue;
            std::istringstream in(all[i].substr(6));
            int k = 0;
            in >> k;
            for (int c = 0; c < k; ++c) {
                int atom = 0, q = 0;
                in >> atom >> q;
                m.charge += q;
            }
        }
        // Skipping the separator puts i on the name line of the next record. After a last record
        // without separator, i moves past the end and the outer loop stops.
        ++i;  // $$$$
        out.push_back(std::move(m));
    }
    return out;
}

SuiteMolecule gridOfSuiteMolecules(const std::vector<SuiteMolecule>& suite, size_t atoms) {
    SuiteMolecule big;
    big.name = "grid";
    // Whole molecules are added until the wanted count is reached, so the result may have more
    // atoms than asked for. An empty suite gives an empty molecule; any other must hold at least
    // one neutral molecule with atoms for the loop to advance towards its end.
    for (size_t k = 0; big.element.size() < atoms && !suite.empty(); ++k) {
        const SuiteMolecule& m = suite[k % suite.size()];
        if (m.charge != 0) continue;  // keep the whole neutral
        // The offset is taken before this copy's atoms are appended. With 8 atoms already present,
        // its bond 1-2 becomes 9-10.
        const int offset = static_cast<int>(big.element.size());
        // The digits of k choose the cell: k = 123 gives 3, 2 and 1, hence a shift of 75, 50 and
        // 25. Skipped charged molecules use up their k too and leave their cell empty.
        const double shift[3] = {25.0 * static_cast<double>(k % 10),
                                 25.0 * static_cast<double>((k / 10) % 10),
                                 25.0 * static_cast<double>(k / 100)};
        for (size_t a = 0; a < m.element.size(); ++a) {
            big.element.push_back(m.element[a]);
            for (int c = 0; c < 3; ++c) big.xyz.push_back(m.xyz[3 * a + static_cast<size_t>(c)] + shift[c]);
        }
        for (size_t b = 0; b < m.bondA.size(); ++b) {
            big.bondA.push_back(m.bondA[b] + offset);
            big.bondB.push_back(m.bondB[b] + offset);
            big.bondOrder.push_back(m.bondOrder[b]);
        }
    }
    return big;
}

std::map<std::string, double> readOptimolTotals(const std::string& path) {
    std::map<std::string, double> out;
    std::istringstream in(readGz(path));
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        // Everything before the first dashed line is heading and is ignored. Further dashed lines
        // are skipped in the same way.
        if (line.rfind("-----", 0) == 0) {
            body = true;
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        double optimol = 0.0;
        // Lines that do not start with a name and a number are passed over. If a name occurs
        // twice, its later value stays.
        if (body && fields >> name >> optimol) out[name] = optimol;
    }
    return out;
}

namespace {

// Each molecule's values of one attribute of its atom lines (` name="value"`), read by `value`.
template <typename T, typename Read>
std::map<std::string, std::vector<T>> readExpectedAtoms(const std::string& gzPath, const std::string& name,
                                                        Read value) {
    std::map<std::string, std::vector<T>> out;
    std::vector<T>* current = nullptr;
    // The leading blank keeps the key from matching the tail of a longer attribute name that ends
    // in the same word.
    const std::string key = " " + name + "=\"";
    for (const std::string& l : lines(readGz(gzPath))) {
        size_t at = l.find("<molecule name=\"");
        if (at != std::string::npos) {
            const size_t from = at + 16;
            // The opening text is 16 characters long, so the name starts there and runs to the
            // next quote. The pointer stays valid while further molecules are added, because
            // inserting into a std::map does not move its elements.
            current = &out[l.substr(from, l.find('"', from) - from)];
            continue;
        }
        if (l.find("<atom ") == std::string::npos || !current) continue;
        at = l.find(key);
        // The value is parsed up to its closing quote, where atoi and atof stop. An atom line
        // without the attribute adds nothing, so the vector can then be shorter than the atom
        // count.
        if (at != std::string::npos) current->push_back(value(l.c_str() + at + key.size()));
    }
    return out;
}

}  // namespace

std::map<std::string, std::vector<int>> readExpectedTypes(const std::string& gzPath) {
    return readExpectedAtoms<int>(gzPath, "type", [](const char* s) { return std::atoi(s); });
}

std::map<std::string, std::vector<double>> readExpectedCharges(const std::string& gzPath) {
    return readExpectedAtoms<double>(gzPath, "charge", [](const char* s) { return std::atof(s); });
}

// The record borrows its arrays from the molecule instead of copying them, so the molecule must
// outlive the record.
void fillSuiteRecord(MmForceField& ff, MmMolecule* mol, int n) {
    ff.molecule = mol;
    ff.nAtoms = n;
    ff.nCoords = 3 * n;
    ff.element = mol->atomicNumber.data();
    ff.icTable = mol->ic.get();
    ff.inputType = mol->atomHints.data();
    ff.atomLabel = mol->atomLabels.data();
    ff.labelStride = mol->labelWidth;
    ff.molFlags = mol->flags;
    ff.molFlags2 = mol->flags2;
    // The low three bits of the flags hold the print level.
    setMmPrintLevel(ff.molFlags, static_cast<int>(mol->flags & 7u));
    ff.typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
}

SuiteTyping typeSuiteMolecule(const SuiteMolecule& m) {
    SuiteTyping result;
    const int n = static_cast<int>(m.element.size());
    std::shared_ptr<MmMolecule> mol = buildMolecule(m, m.keywords, nullptr, result.status);
    if (!mol) return result;
    MmForceField ff;
    fillSuiteRecord(ff, mol.get(), n);
    result.types.assign(static_cast<size_t>(n), 0);
    result.formalCharges.assign(static_cast<size_t>(n), 0.0);
    std::vector<int32_t> types(static_cast<size_t>(n), 0);
    int count = n;
    // Without keywords the print-level bits are cleared, so a plain typing run works at level 0.
    uint32_t flags = m.keywords.empty() ? (mol->flags & ~7u) : mol->flags;
    double tolerance = 0.0;
    // The hint names lie in one character array in blocks of kMmHintWidth, so the division gives
    // their number.
    const int labelCount = static_cast<int>(mol->hintNames.size() / kMmHintWidth);
    result.status =
        buildRingDS(mmffParamFile(), count, mol->atomicNumber.data(), mol->ic.get(), flags,
                    mol->coords.data(), tolerance, types.data(), ff.typeLabel.data(),
                    result.formalCharges.data(), mol->hintNames.data(), labelCount, &ff, typePropertyTable());
    for (int a = 0; a < n; ++a) {
        result.types[static_cast<size_t>(a)] = types[static_cast<size_t>(a)];
        result.names.push_back(typeLabelOf(ff, a));
        result.inputCodes.push_back(mol->atomHints[static_cast<size_t>(a)]);
        // Only partners with a higher number are looked at, so each bond appears once. The list is
        // ordered by the lower atom and then by the higher one, whatever the order in the input.
        for (int b = a + 1; b < n; ++b) {
            const int i = a + 1, j = b + 1;
            int listed[zq::molecule::kIcMaxListed + 1] = {};
            int count = 0;
            zq::molecule::getIcNeighbours(mol->ic.get(), &i, &count, listed);
            for (int k = 0; k < count; ++k)
                if (listed[k] == j)
                    result.bonds.push_back({i, j, zq::molecule::findIcBond(mol->ic.get(), &i, &j)});
        }
    }
    return result;
}

std::vector<ReferenceMolecule> readReferenceLog(const std::string& gzPath) {
    std::vector<ReferenceMolecule> out;
    for (const std::string& l : lines(readGz(gzPath))) {
        if (l.empty() || l[0] == '#') continue;
        // The first character is the kind of the line, and the numbers start behind it.
        std::istringstream in(l.substr(1));
        const char kind = l[0];
        if (kind == 'M') {
            out.emplace_back();
            in >> out.back().name >> out.back().nAtoms;
            continue;
        }
        // Data lines belong to the latest 'M' line, so those before the first one have no molecule
        // to go to and are dropped.
        if (out.empty()) continue;
        ReferenceMolecule& m = out.back();
        double v = 0;
        switch (kind) {
            case 'Q':
                while (in >> v) m.charges.push_back(v);
                break;
            case 'E':
                for (double& t : m.totals) in >> t;
                break;
            case 'X':
                while (in >> v) m.xyz.push_back(v);
                break;
            case 'C':
                for (double& c : m.components) in >> c;
                m.hasComponents = true;
                break;
            case 'B':
            case 'A':
            case 'S':
            case 'O':
            case 'T': {
                ReferenceTerm t;
                t.kind = kind;
                // Bond terms have two atoms, angle and stretch-bend terms three, out-of-plane and
                // torsion terms four. This number sets how many atoms and then how many types are
                // read before the values.
                const int n = kind == 'B' ? 2 : (kind == 'A' || kind == 'S') ? 3 : 4;
                t.atoms.resize(static_cast<size_t>(n));
                t.types.resize(static_cast<size_t>(n));
                for (int& a : t.atoms) in >> a;
                for (int& ty : t.types) in >> ty;
                // Lines of kind 'O' carry no class. Reading one there would swallow the first
                // value, so termClass keeps its default.
                if (kind != 'O') in >> t.termClass;
                while (in >> v) t.values.push_back(v);
                m.terms.push_back(std::move(t));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

SuiteSetup setUpSuiteMolecule(const SuiteMolecule& m, bool mmff94s, const double* coords) {
    SuiteSetup result;
    const int n = static_cast<int>(m.element.size());
    // With PRINTLEV=6 as the molecule's own keywords, the MMFF94s string becomes "MMFF94S
    // POSTSOLVENT=NONE PRINTLEV=6".
    const std::string keywords = std::string(mmff94s ? "MMFF94S" : "MMFF94") + " POSTSOLVENT=NONE" +
                                 (m.keywords.empty() ? "" : " " + m.keywords);
    result.mol = buildMolecule(m, keywords, coords, result.status);
    if (!result.mol) return result;
    MmMolecule* mol = result.mol.get();
    // The result holds the molecule and the record together because the record points into the
    // molecule. If the molecule could not be built, ff stays null, so callers check the status or
    // the pointer first.
    result.ff = std::make_shared<MmForceField>();
    MmForceField& ff = *result.ff;
    fillSuiteRecord(ff, mol, n);
    ff.atomType.assign(static_cast<size_t>(n), 0);
    int count = n;
    uint32_t flags = mol->flags;
    double tolerance = 0.0;
    result.status = setupMmffForceField(count, mol->atomicNumber.data(), ff.atomType.data(), mol->ic.get(),
                                        mol->coords.data(), tolerance, flags, result.extended, &ff);
    return result;
}

std::shared_ptr<MmMolecule> buildSuiteMolecule(const SuiteMolecule& m, const std::string& keywords,
                                               int& status) {
    // The caller's keywords come first and the molecule's own are appended, with a blank only if
    // there are any.
    return buildMolecule(m, m.keywords.empty() ? keywords : keywords + " " + m.keywords, nullptr, status);
}

void writeMmffParamCopy(const std::string& folder, const std::string& sections) {
    std::ifstream in(std::string(ZQ_SHIPPED_DATA_DIR) + "/params.MMFF94");
    std::ofstream out(folder + "/params.MMFF94");
    std::string line;
    bool solvation = false;
    while (std::getline(in, line)) {
        // The shipped solvation sections are left out from their "$BEGIN" line up to and including
        // their "$END", so solvation sections passed by the caller do not meet a second set.
        if (line.rfind("$BEGIN SASA_", 0) == 0) solvation = true;
        if (solvation) {
            if (line.rfind("$END", 0) == 0) solvation = false;
            continue;
        }
        // The extra sections go in front of "$EXTEND", because what stands behind that line is
        // read only with the keyword EXTEND.
        if (line.rfind("$EXTEND", 0) == 0) out << sections;
        out << line << "\n";
    }
    // The folder becomes the program root, so the mass parameters have to be there as well and are
    // copied unchanged.
    std::ifstream mass(std::string(ZQ_SHIPPED_DATA_DIR) + "/params.MASS");
    std::ofstream massOut(folder + "/params.MASS");
    massOut << mass.rdbuf();
}

std::string makeMmffParamRoot(const std::string& sections) {
    // mkdtemp writes the unique name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zq_mmff_params_XXXXXX";
    if (!mkdtemp(pattern)) return "";
    writeMmffParamCopy(pattern, sections);
    // The copies are complete here, since the streams were closed when writeMmffParamCopy
    // returned. The release makes the next load read the new root instead of using tables in
    // memory.
    freeMmffStatics();
    setProgramRoot(pattern);
    return pattern;
}

void removeMmffParamRoot(const std::string& folder) {
    freeMmffStatics();
    setProgramRoot("");
    // The release and the root reset above happen even for the empty name that a failed creation
    // returns; only the deletion is skipped.
    if (folder.empty()) return;
    std::remove((folder + "/params.MMFF94").c_str());
    std::remove((folder + "/params.MASS").c_str());
    // rmdir removes only an empty folder, so both files must go first. If a test has put anything
    // else there, the folder stays.
    rmdir(folder.c_str());
}

}  // namespace zq::test
