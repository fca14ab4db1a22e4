// Reader of the validation-suite files and the typing run shared by the typing test and benchmark.
#include "mechanics/forcefield/tests/mmff_suite.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_typing.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/text_utils.h"

namespace zq::test {

namespace {

std::string readGz(const std::string& path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[65536];
    int got = 0;
    while ((got = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    gzclose(f);
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

int field(const std::string& line, size_t at, size_t width) {
    if (line.size() <= at) return 0;
    return std::atoi(line.substr(at, width).c_str());
}

}  // namespace

std::vector<SuiteMolecule> readSuiteSdf(const std::string& gzPath) {
    std::vector<SuiteMolecule> out;
    const std::vector<std::string> all = lines(readGz(gzPath));
    size_t i = 0;
    while (i + 3 < all.size()) {
        SuiteMolecule m;
        m.name = all[i];
        const std::string& counts = all[i + 3];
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
            m.bondOrder.push_back(field(all[i], 6, 3));
        }
        for (; i < all.size() && all[i] != "$$$$"; ++i) {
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
        ++i;  // $$$$
        out.push_back(std::move(m));
    }
    return out;
}

std::map<std::string, std::vector<int>> readExpectedTypes(const std::string& gzPath) {
    std::map<std::string, std::vector<int>> out;
    std::vector<int>* current = nullptr;
    for (const std::string& l : lines(readGz(gzPath))) {
        size_t at = l.find("<molecule name=\"");
        if (at != std::string::npos) {
            const size_t from = at + 16;
            current = &out[l.substr(from, l.find('"', from) - from)];
            continue;
        }
        at = l.find("<atom type=\"");
        if (at != std::string::npos && current) current->push_back(std::atoi(l.c_str() + at + 12));
    }
    return out;
}

SuiteTyping typeSuiteMolecule(const SuiteMolecule& m) {
    SuiteTyping result;
    const int n = static_cast<int>(m.element.size());
    int status = 0;
    std::unique_ptr<MmMolecule, void (*)(MmMolecule*)> mol(
        createMmMolecule(n + 4, 0, m.keywords.c_str(), &status), freeMmMolecule);
    if (!mol) {
        result.status = status ? status : 12;
        return result;
    }
    for (int a = 0; a < n; ++a) {
        const char* hint = nullptr;
        if (m.name == "FE3PW3" && m.element[static_cast<size_t>(a)] == 26) hint = "+3";
        if (m.name == "CU1PW1" && m.element[static_cast<size_t>(a)] == 29) hint = "CU+1";
        if (static_cast<size_t>(a) < m.hints.size() && !m.hints[static_cast<size_t>(a)].empty())
            hint = m.hints[static_cast<size_t>(a)].c_str();
        setMmAtom(mol.get(), a + 1, m.element[static_cast<size_t>(a)], nullptr, hint,
                  &m.xyz[3 * static_cast<size_t>(a)], 0);
    }
    for (size_t b = 0; b < m.bondA.size(); ++b) setMmBond(mol.get(), m.bondA[b], m.bondB[b], m.bondOrder[b]);
    mol->totalCharge = m.charge;
    if (m.prepare) m.prepare(*mol);

    MmForceField ff;
    ff.molecule = mol.get();
    ff.nAtoms = n;
    ff.inputType = mol->atomHints.data();
    ff.atomLabel = mol->atomLabels.data();
    ff.labelStride = mol->labelWidth;
    ff.molFlags = mol->flags;
    ff.molFlags2 = mol->flags2;
    ff.typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    result.types.assign(static_cast<size_t>(n), 0);
    result.formalCharges.assign(static_cast<size_t>(n), 0.0);
    std::vector<int32_t> types(static_cast<size_t>(n), 0);
    int count = n;
    uint32_t flags = m.keywords.empty() ? (mol->flags & ~7u) : mol->flags;
    double tolerance = 0.0;
    const int labelCount = static_cast<int>(mol->hintNames.size() / kMmHintWidth);
    result.status =
        buildRingDS(mmffParamFile(), count, mol->atomicNumber.data(), mol->ic.get(), flags,
                    mol->coords.data(), tolerance, types.data(), ff.typeLabel.data(),
                    result.formalCharges.data(), mol->hintNames.data(), labelCount, &ff, typePropertyTable());
    for (int a = 0; a < n; ++a) {
        result.types[static_cast<size_t>(a)] = types[static_cast<size_t>(a)];
        result.names.push_back(typeLabelOf(ff, a));
        result.inputCodes.push_back(mol->atomHints[static_cast<size_t>(a)]);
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

}  // namespace zq::test
