// Fuzz target: one pass of the MMFF94 parameter-file reader, then every term-section reader, over arbitrary
// file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_terms.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::forcefield::kMmffGeneralRuleSlots;
using zq::forcefield::kMmffHydrogenRuleSlots;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::MmffAngleTable;
using zq::forcefield::MmffAromaticTable;
using zq::forcefield::MmffBondRefTable;
using zq::forcefield::MmffBondTable;
using zq::forcefield::MmffDefaultStretchBendTable;
using zq::forcefield::MmffDipoleTable;
using zq::forcefield::MmffOopTable;
using zq::forcefield::MmffParamFile;
using zq::forcefield::MmffSolventTable;
using zq::forcefield::MmffTorsionTable;
using zq::forcefield::readMmffAngles;
using zq::forcefield::readMmffAromatic;
using zq::forcefield::readMmffBondRefs;
using zq::forcefield::readMmffBonds;
using zq::forcefield::readMmffCharges;
using zq::forcefield::readMmffDefaultStretchBends;
using zq::forcefield::readMmffDipoles;
using zq::forcefield::readMmffOutOfPlane;
using zq::forcefield::readMmffParamFile;
using zq::forcefield::readMmffSolvation;
using zq::forcefield::readMmffSolventSection;
using zq::forcefield::readMmffStretchBends;
using zq::forcefield::readMmffTorsions;
using zq::forcefield::TypeRule;

namespace {

// Runs the MMFF94 readers on raw fuzz bytes by way of a real file on disk. FuzzRoot makes a
// temporary directory, points the program root at it and swaps the message output for dropMessage,
// which discards the text. A run rewrites the file, calls readMmffParamFile, and goes on to the
// section readers when that succeeded and left state.file open. The section readers share this one
// state, and the file is closed at the end.
int dropMessage(const char*) {
    return 0;
}

// The program root the "MMFF94" key resolves under; removed when the process ends.
struct FuzzRoot {
    std::string dir;
    std::string file;
    FuzzRoot() {
        char pattern[] = "/tmp/zq_fuzz_mmffXXXXXX";
        if (mkdtemp(pattern)) dir = pattern;
        file = dir + "/params.MMFF94";
        setProgramRoot(dir.c_str());
        setOutputCB(dropMessage);
    }
    ~FuzzRoot() {
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and destroyed at process exit, so later inputs reuse one directory
    // and one file; "wb" truncates what the previous input left.
    static FuzzRoot root;
    if (FILE* f = std::fopen(root.file.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MmffParamFile state;
    std::vector<TypeRule> general(kMmffGeneralRuleSlots), hydrogen(kMmffHydrogenRuleSlots);
    // An end mark in slot 0 makes both rule tables start out empty.
    general[0].element = hydrogen[0].element = kRuleTableEnd;
    // Low bit of the first byte picks one flag: byte 0x2B gives 0x800006, 0x2A gives 6, empty
    // input gives 0. The byte still counts as file content.
    const uint32_t flags = size ? (data[0] & 1u ? 0x800000u : 0u) | 6u : 0u;
    if (readMmffParamFile(state, general.data(), hydrogen.data(), flags, 0, 1) != 0 || !state.file) return 0;
    const uint32_t flags2 = size > 1 && (data[1] & 1u) ? 0x4000u : 0u;  // MMFF94s rows replace their MMFF94 rows
    MmffBondTable bonds, charges;
    MmffBondRefTable refs;
    MmffAngleTable angles;
    MmffDefaultStretchBendTable defaults;
    MmffOopTable oop;
    MmffTorsionTable torsions;
    MmffDipoleTable dipoles;
    MmffSolventTable solvents;
    MmffAromaticTable aromatics;
    readMmffBonds(state, bonds);
    readMmffCharges(state, charges);
    readMmffBondRefs(state, refs);
    // The stretch-bend reader works on the table the angle reader filled, so it runs only after a
    // status of 0.
    if (readMmffAngles(state, angles) == 0) readMmffStretchBends(state, angles);
    readMmffDefaultStretchBends(state, defaults);
    readMmffOutOfPlane(state, flags2, oop);
    readMmffTorsions(state, flags2, torsions);
    readMmffDipoles(state, dipoles);
    readMmffSolvation(state, solvents);
    // Each section is read into a fresh table, apart from the one readMmffSolvation filled.
    for (int section = 1; section <= 2; ++section) {
        MmffSolventTable rows;
        readMmffSolventSection(state, section, rows);
    }
    readMmffAromatic(state, aromatics);
    std::fclose(state.file);
    return 0;
}
