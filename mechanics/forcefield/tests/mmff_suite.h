// The MMFF94 validation suite for tests and benchmarks: its SD files, the reference types, and a typing run.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct MmMolecule;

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
// Reference numeric types by molecule name.
std::map<std::string, std::vector<int>> readExpectedTypes(const std::string& gzPath);

struct SuiteTyping {
    int status = 0;
    std::vector<int> types;
    std::vector<std::string> names;  // symbolic types
    std::vector<double> formalCharges;
    std::vector<std::vector<int>> bonds;  // {i, j, value} for every connection i < j (1-based) after typing
    std::vector<int> inputCodes;          // per-atom input codes after typing
};

// Builds the molecule through the exported set-up functions and types it with the loaded MMFF94 tables.
// The monatomic ions of FE3PW3 and CU1PW1 get their hints ("+3", "CU+1"); other atoms only the hints the
// molecule carries.
SuiteTyping typeSuiteMolecule(const SuiteMolecule& m);

}  // namespace zq::test
