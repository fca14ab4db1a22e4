// Test support for the AMBER force field: molecules set up with setupAmberForceField, parameter files in
// temporary folders, and the GROMACS reference data.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::test {

inline std::string amberDataDir() {
    return std::string(ZQ_MMFF_SUITE_DIR) + "/../amber/";
}

struct AmberRun {
    std::shared_ptr<MmMolecule> mol;
    std::shared_ptr<MmForceField> ff;
    int status = -1;
    int extended = 0;
    std::vector<std::string> types;  // type labels
};

// Builds the molecule with the keywords and runs the AMBER set-up on it (the parameter file comes from the
// program root). prepare (may be null) changes the molecule before the set-up.
inline AmberRun setUpAmber(const SuiteMolecule& m, const std::string& keywords,
                           const std::function<void(MmMolecule&)>& prepare = nullptr) {
    AmberRun r;
    int status = 0;
    r.mol = buildSuiteMolecule(m, keywords, status);
    if (!r.mol) {
        r.status = status;
        return r;
    }
    if (prepare) prepare(*r.mol);
    MmMolecule* mol = r.mol.get();
    const int n = mol->nAtoms;
    r.ff.reset(zq::molecule::createForceFieldRecord(mol), [](MmForceField* ff) { delete ff; });
    MmForceField& ff = *r.ff;
    fillSuiteRecord(ff, mol, n);
    ff.atomType.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) ff.nDummyAtoms += mol->atomicNumber[static_cast<size_t>(i)] == 0;
    int count = n;
    double tolerance = 0.0;
    uint32_t flags = mol->flags;
    r.status = zq::forcefield::setupAmberForceField(count, mol->atomicNumber.data(), ff.atomType.data(),
                                                    mol->ic.get(), mol->coords.data(), tolerance, flags,
                                                    r.extended, &ff);
    for (int i = 0; i < n; ++i) r.types.push_back(zq::molecule::typeLabelOf(ff, i));
    return r;
}

// A molecule from element numbers, coordinates and 1-based bonds {a, b, order}.
inline SuiteMolecule smallMolecule(const std::vector<int>& elements, const std::vector<double>& xyz,
                                   const std::vector<std::vector<int>>& bonds) {
    SuiteMolecule m;
    m.element = elements;
    m.xyz = xyz;
    for (const auto& b : bonds) {
        m.bondA.push_back(b[0]);
        m.bondB.push_back(b[1]);
        m.bondOrder.push_back(b[2]);
    }
    return m;
}

inline SuiteMolecule methane() {
    return smallMolecule(
        {6, 1, 1, 1, 1},
        {0, 0, 0, 0.63, 0.63, 0.63, -0.63, -0.63, 0.63, -0.63, 0.63, -0.63, 0.63, -0.63, -0.63},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
}

// The first molecule of a plain SD file in the AMBER data folder.
inline SuiteMolecule amberSdf(const std::string& name) {
    const std::vector<SuiteMolecule> all = readSuiteSdf(amberDataDir() + name + ".sdf");
    return all.empty() ? SuiteMolecule{} : all.front();
}

// A temporary program root holding parameter files; restores the shipped root and frees the AMBER tables
// when it goes.
class AmberParamFolder {
  public:
    AmberParamFolder() {
        char tmpl[] = "/tmp/amberparXXXXXX";
        const char* made = mkdtemp(tmpl);
        dir_ = made ? made : "";
        zq::forcefield::freeAmberStatics();
        setProgramRoot(dir_.c_str());
    }
    ~AmberParamFolder() {
        zq::forcefield::freeAmberStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
        for (const std::string& f : files_) std::remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    AmberParamFolder(const AmberParamFolder&) = delete;
    AmberParamFolder& operator=(const AmberParamFolder&) = delete;
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
        files_.push_back(name);
    }
    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

}  // namespace zq::test
