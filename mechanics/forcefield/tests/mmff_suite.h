// The MMFF94 validation suite for tests and benchmarks: its SD files, the reference types, and a typing run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/test_support.h"  // readGz

struct MmMolecule;
struct MmForceField;

namespace zq::test {

struct SuiteMolecule {
    std::string name;
    std::vector<int> element;
    std::vector<double> xyz;                   // 3 per atom
    std::vector<int> bondA, bondB;             // 1-based
    std::vector<int> bondOrder;                // 1 to 3
    int charge = 0;                            // sum of the "M  CHG" charges
    std::vector<std::string> hints;            // per atom, optional ("" none)
    std::string keywords;                      // of the molecule record
    std::function<void(MmMolecule&)> prepare;  // last changes to the record before typing
};

// Reads a gzip-compressed V2000 SD file; empty on a read failure.
std::vector<SuiteMolecule> readSuiteSdf(const std::string& gzPath);
// Copies of the suite's neutral molecules, 25 Å apart on a grid, until there are at least `atoms` atoms.
SuiteMolecule gridOfSuiteMolecules(const std::vector<SuiteMolecule>& suite, size_t atoms);
// OPTIMOL total energies (kcal/mol) of a suite energies listing (MMFF94.energies), by molecule name.
std::map<std::string, double> readOptimolTotals(const std::string& path);
// Reference numeric types, and partial charges, by molecule name.
std::map<std::string, std::vector<int>> readExpectedTypes(const std::string& gzPath);
std::map<std::string, std::vector<double>> readExpectedCharges(const std::string& gzPath);

struct SuiteTyping {
    int status = 0;
    std::vector<int> types;
    std::vector<std::string> names;  // symbolic types
    std::vector<double> formalCharges;
    std::vector<std::vector<int>> bonds;  // {i, j, value} for every connection i < j (1-based) after typing
    std::vector<int> inputCodes;          // per-atom input codes after typing
};

// The record's fields borrowed from the molecule (n atoms), as the force-field set-up fills them.
void fillSuiteRecord(MmForceField& ff, MmMolecule* mol, int n);

// Builds the molecule through the exported set-up functions and types it with the loaded MMFF94 tables.
// The monatomic ions of FE3PW3 and CU1PW1 get their hints ("+3", "CU+1"); other atoms only the hints the
// molecule carries.
SuiteTyping typeSuiteMolecule(const SuiteMolecule& m);

// One row of the reference logs: 1-based atoms, atom types, the class column and the parameters
// (B: kb r0; A: ka theta0; S: kba(i-j); O: koop; T: V1 V2 V3).
struct ReferenceTerm {
    char kind = 0;  // 'B', 'A', 'S', 'O', 'T'
    std::vector<int> atoms, types;
    int termClass = 0;
    std::vector<double> values;
};

struct ReferenceMolecule {
    std::string name;
    int nAtoms = 0;
    std::vector<double> charges;  // mol2 partial charges
    std::vector<ReferenceTerm> terms;
    double totals[5] = {};       // bond, angle, stretch-bend, out-of-plane, torsion (trimmed log)
    std::vector<double> xyz;     // MMFF94 only: the 6-decimal coordinates of the .mmd file
    bool hasComponents = false;  // MMFF94 only: BatchMin double-precision components, same order as totals
    double components[5] = {};
};

// Reads MMFF94_reference.txt.gz or MMFF94s_reference.txt.gz (tools/make_mmff_reference.py).
std::vector<ReferenceMolecule> readReferenceLog(const std::string& gzPath);

// A molecule set up with the MMFF94 set-up driver (MMFF94s when mmff94s); the parameter tables must be
// loaded or loadable (program root set). The record and molecule stay alive with this object.
struct SuiteSetup {
    std::shared_ptr<MmMolecule> mol;
    std::shared_ptr<MmForceField> ff;
    int status = 0;
    int extended = 0;
};
SuiteSetup setUpSuiteMolecule(const SuiteMolecule& m, bool mmff94s, const double* coords = nullptr);
// The molecule alone, built through the exported set-up functions with the given keywords and the
// molecule's own, not typed; null (status set) when it cannot be made.
std::shared_ptr<MmMolecule> buildSuiteMolecule(const SuiteMolecule& m, const std::string& keywords,
                                               int& status);

// Writes into folder a copy of the shipped params.MMFF94 without its solvation sections, with `sections`
// added before its "$EXTEND" line, and a copy of params.MASS: a program root for fixtures.
void writeMmffParamCopy(const std::string& folder, const std::string& sections);
// Such a copy in a new folder under /tmp, made the program root with the MMFF94 tables freed (the next
// set-up reads the copy); the folder, or "" when none could be made.
std::string makeMmffParamRoot(const std::string& sections);
// Frees the MMFF94 tables, clears the program root and removes the folder's copy (nothing for "").
void removeMmffParamRoot(const std::string& folder);

}  // namespace zq::test
