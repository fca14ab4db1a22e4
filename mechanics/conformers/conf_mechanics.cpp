// Conformer optimisations in the caller's thread, with held torsions, and the structure checks.
#include "mechanics/conformers/conf_mechanics.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/driver/engine_runs.h"
#include "mechanics/forcefield/ff_setup_driver.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/molecule_folder.h"
#include "runtime/exit_reason.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"

using namespace zq::conformers;  // the shared neighbour and bond-list helpers

namespace {

using zq::units::kDegPerRad;
constexpr double kTooCloseSq = 0.01;  // Å², atoms closer than 0.1 Å
constexpr double kStretchLimit = 1.25;

// The keyword that chooses the energy unit of flags2 for another run.
const char* unitKeyword(uint32_t flags2) {
    switch (flags2 & kMm2EnergyUnitMask) {
        case kUnitKj:
            return " DEFUNITS=KJ";
        case kUnitAu:
            return " DEFUNITS=AU";
        case kUnitMks:
            return " DEFUNITS=MKS";
        default:
            return " DEFUNITS=KCAL";
    }
}

void applyKeys(MmMolecule* mol, const char* format, int value) {
    char keys[48];
    std::snprintf(keys, sizeof keys, format, value);
    setMmKeys(mol, keys);
}

double dihedralOf(const MmMolecule* mol, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(atomCoords(mol, a), atomCoords(mol, b), atomCoords(mol, c),
                                     atomCoords(mol, d));
}

// Appends a constraint of the kind on four 0-based atoms at their current dihedral.
int holdCurrent(MmMolecule* mol, int a, int b, int c, int d, int kind) {
    return setMmCons(mol, a + 1, b + 1, c + 1, d + 1, dihedralOf(mol, a, b, c, d) * kDegPerRad, kind);
}

// Whether atom has two or more hydrogen neighbours (its chirality is not tracked).
bool twoHydrogens(const MmMolecule* mol, int atom) {
    int hydrogens = 0;
    for (int32_t b : atomBonds(mol, atom))
        hydrogens +=
            mol->atomicNumber[static_cast<size_t>(otherBondAtom(mol->bonds[static_cast<size_t>(b)], atom))] ==
            1;
    return hydrogens >= 2;
}

int checkChirality(MmMolecule* mol, int mode) {
    if ((mol->flags3 & kMm3NoTrackChiral) || mol->chiralSigns.size() < static_cast<size_t>(mol->nAtoms))
        return 0;
    for (int atom = 0; atom < mol->nAtoms; ++atom) {
        int32_t& stored = mol->chiralSigns[static_cast<size_t>(atom)];
        if (stored <= 0 || twoHydrogens(mol, atom)) continue;
        const int now = getChiralSign(mol, atom, 4);
        if (now <= 0 || now == stored) continue;
        if (mol->printLevel >= 3) printMsg("chiral atom %s (%d) changed\n", mmAtomLabel(mol, atom), atom + 1);
        if (mode >= 2) {
            mol->energy = kNoEnergy;
            return kConfChiralityChanged;
        }
        stored = now;
    }
    return 0;
}

// A held multiple or amide bond that crossed from cis to trans or back.
int checkHeldBonds(const MmMolecule* mol) {
    if (mol->flags3 & kMm3NoTrackDouble) return 0;
    for (int k = 0; k < mol->nFixedDihedrals && k < static_cast<int>(mol->fixedDihedrals.size()); ++k) {
        const MmConstraint& r = mol->fixedDihedrals[static_cast<size_t>(k)];
        const double phi =
            std::fabs(dihedralOf(mol, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1)) *
            kDegPerRad;
        if ((r.target >= 90.0) != (phi >= 90.0)) return kConfBrokeBond;
    }
    return 0;
}

}  // namespace

int runConformerMechanics(MmMolecule* mol, int mode, ConfRecord* record) {
    if (record) *record = ConfRecord();
    const int level = mol->printLevel;
    const int runLevel = level >= 3 ? level - 2 : 0;
    applyKeys(mol, "PRINTLEV=%d\n", runLevel);
    if (runLevel > 0) printMsg("\n------ Begin Mechanics Run ------\n");
    if (mode == 1) {
        setMmKeys(mol, " FREQ DOPROPARC");
    } else if (mol->confEngineMode == 0) {
        if ((mol->flags3 & kMm3SlConfAnal) && mol->pruneMethod > 10 && mol->searchFlag)
            setMmKeys(mol, "TOLB=.005");
        else
            applyKeys(mol, "OPTCYCLE=%d", static_cast<int>(2.5 * mol->nAtoms) + 50);
    }
    if (checkMmSanity(mol) != 0) {
        printMsg(" Problem with mechanics keywords\n");
        return kConfKeywordFailure;
    }
    int status = startMmMinimize2(mol, kRunInThread8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status == 2 || status == 13 || status == 20) status = kConfNotConverged;
    // A run that only scored the structure against the pharmacophore reports the score as its auxiliary
    // result, which the pharmacophore pre-scan ranks by.
    if (record && !(mol->flags & kMmOptimise)) record->solvEnergy = mol->extraResult;
    if (mol->energy * mol->energy <= 1e-32) mol->energy = 1e-24;
    if (runLevel > 0) printMsg("\n------ End Mechanics Run ------\n");
    applyKeys(mol, "PRINTLEV=%d\n", level);
    checkMmSanity(mol);
    return status;
}

bool searchStartFailed(int status) {
    switch (status) {
        case 111:
        case kFfSetupMm4:
        case kFfSetupNoLabel:
        case kFfSetupNotPermitted:
        case kFfSetupTypingFailed:
        case kFfSetupNoMemory:
            return true;
        default:
            return false;
    }
}

int runMechanicsChecked(MmMolecule* mol) {
    const int method = mol->searchType;
    mol->searchType = 0;
    const int status = runConformerMechanics(mol, 0, nullptr);
    mol->searchType = method;
    checkConformerChange(mol, 0);
    return status;
}

int holdRotBondDihedral(MmMolecule* mol, int bond) {
    const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
    const int a = heaviestOtherNeighbour(mol, bond, b.atomA), d = heaviestOtherNeighbour(mol, bond, b.atomB);
    if (a < 0 || d < 0) return -1;
    return holdCurrent(mol, a, b.atomA, b.atomB, d, 3);
}

int holdRingFlipDihedrals(MmMolecule* mol, const AtomPath& path) {
    const std::vector<int32_t>& p = path.atoms;
    const size_t m = p.size();
    if (m < 4) return 0;
    const int first = holdCurrent(mol, p[0], p[1], p[2], p[3], 3);
    if (first != 0) return first;
    return holdCurrent(mol, p[0], p[m - 1], p[m - 2], p[m - 3], 3);
}

int holdPyramidFlipDihedral(MmMolecule* mol, const MmConstraint& record) {
    return holdCurrent(mol, record.atoms[0] - 1, record.atoms[1] - 1, record.atoms[2] - 1,
                       record.atoms[3] - 1, record.kind);
}

int runAndRecordConformer(MmMolecule* mol, MmConfList* list, int iteration,
                          const std::vector<FlipTorsion>& torsions, int index) {
    ConfRecord record;
    const int status = optimizeConformer(mol, iteration, &record, index);
    if (status != 0) return status;
    return recordConformer(mol, &record, false, list, iteration, torsions);
}

std::string makeConformerKeywords(const MmMolecule* mol) {
    // Without an engine method the folder must name the force field, or its run takes the default one.
    std::string text = mol->options.methodText[0] != '\0' ? mol->options.methodText : mol->ffName;
    text += (mol->flags & kMmOptimise) ? "  OPT" : " SOPT";
    if (mol->flags & kMmFrozenAtoms) text += " PARTIAL";
    if (mol->flags & kMmApplyConstraints) text += " CONSTRAIN";
    // A mechanics run in the folder reports in the job's unit, not in a new record's default (an outside
    // engine gets only the job's passed-on words).
    if (mol->options.methodText[0] == '\0') text += unitKeyword(mol->flags2);
    if (!mol->passOnKeywords.empty()) text += " " + mol->passOnKeywords;
    return text;
}

std::string conformerScratchFolder(const MmMolecule* mol) {
    std::string folder = jobFilePath("BASE") + "qv_conf_scratch";
    if (mol->slotIndex > 0) folder += "." + std::to_string(mol->slotIndex);
    return folder;
}

namespace {

// The mechanics part of a conformer optimisation: the varied torsions held, the run, the structure checks.
int optimizeConformerMechanics(MmMolecule* mol, int iteration, ConfRecord* record, int index) {
    const int before = mol->nConstraints;
    const int nRot = std::min<int>(mol->nRotBonds, static_cast<int>(mol->rotBonds.size()));
    const int nPyr = std::min<int>(mol->nPyramidFlips, static_cast<int>(mol->pyramidFlips.size()));
    const int nRing = std::min<int>(mol->nRingFlips, static_cast<int>(mol->flipAtoms.size()));
    const auto ringPath = [&](int k) -> const AtomPath* {
        const int ring = findRingStartingAt(mol, mol->flipAtoms[static_cast<size_t>(k)]);
        return ring < 0 ? nullptr : &mol->confRings[static_cast<size_t>(ring)];
    };
    if (index == kHoldEverything) {
        for (int k = 0; k < nRot; ++k) holdRotBondDihedral(mol, mol->rotBonds[static_cast<size_t>(k)]);
        for (int k = 0; k < nRing; ++k)
            if (const AtomPath* p = ringPath(k)) holdRingFlipDihedrals(mol, *p);
        for (int k = 0; k < nPyr; ++k)
            holdPyramidFlipDihedral(mol, mol->pyramidFlips[static_cast<size_t>(k)]);
        for (int k = 0; k < mol->nPyramidBias && k < static_cast<int>(mol->pyramidBias.size()); ++k)
            holdPyramidFlipDihedral(mol, mol->pyramidBias[static_cast<size_t>(k)]);
    } else if (index >= 0) {
        if (index < nRot)
            holdRotBondDihedral(mol, mol->rotBonds[static_cast<size_t>(index)]);
        else if (index < nRot + nPyr)
            holdPyramidFlipDihedral(mol, mol->pyramidFlips[static_cast<size_t>(index - nRot)]);
        else if (index - nRot - nPyr < nRing)
            if (const AtomPath* p = ringPath(index - nRot - nPyr)) holdRingFlipDihedrals(mol, *p);
    } else if (index != kHoldNothingFrozen) {
        printMsg("Bad Index %d\n", index);
    }

    const bool engine = mol->confEngineMode != 0;
    std::string pre, post;
    if (index == kHoldNothingFrozen) {
        pre = " USEFROZEN";
        post = " NOFROZEN";
    } else if (engine) {
        // A pre-optimisation for the engine keeps the held torsions where they were put.
        pre = " CONSTRAIN";
        if (!(mol->flags & kMmApplyConstraints)) post = " NOBONDCONSTRAINTS";
    } else {
        const int held = mol->nConstraints - before;
        pre = before != 0 && held > 0 ? " THAW=" + std::to_string(held) : " THAW";
        post = " NO_OPT_MACRO";
    }
    if (mol->flags3 & kMm3PharmTest) {
        pre += (mol->flags3 & kMm3PharmGuided) ? " TESTALIGN=4,3" : " TESTALIGN=4,1";
        post += " NOCFDALIGN";
    }
    setMmKeys(mol, pre.c_str());
    const int status = runConformerMechanics(mol, engine ? -1 : 0, record);
    if (!post.empty()) setMmKeys(mol, post.c_str());
    resetMmCons(mol, before);

    const bool first = iteration <= 1;
    if (status == kConfNotConverged) {
        if (!first) return status;
        if ((mol->flags & kMmPrintLevelMask) && !(mol->flags3 & kMm3PharmGuided))
            printMsg(" Problem suspected on first cycle.  Minima possibly approximate.\n");
    } else if (status != 0) {
        if (first) return kConfKeywordFailure;
        return status == 21 ? kConfChiralityChanged : status;
    }
    return checkConformerChange(mol, iteration);
}

// The conformer re-optimised by the sibling engine with the job's engine method in the scratch folder; a
// failure on the first conformer ends the job.
int optimizeConformerOnEngine(MmMolecule* mol, int iteration) {
    const std::string folder = conformerScratchFolder(mol);
    const std::string keywords = makeConformerKeywords(mol) + " NO_PROPARC";
    int status = kConfKeywordFailure;
    if (writeMoleculeDir(mol, folder.c_str(), nullptr, keywords.c_str(), nullptr, 0) == kMolDirWritten)
        status = runEngineOnConformer(mol, folder.c_str(), 0);
    if (status != 0 && iteration <= 1) {
        printMsg("\n  Fatal error on first conformer \n\n");
        printEngineErrors(folder.c_str(), status);
        exitWithReason(1, " Failed on first step");
        return kConfKeywordFailure;  // a library caller's exit hook may return
    }
    // A later fatal run ends the search early: its engine text says why.
    if (status == kConfKeywordFailure || mol->printLevel > 2) printEngineErrors(folder.c_str(), status);
    return status != 0 ? status : checkConformerChange(mol, iteration);
}

}  // namespace

int optimizeConformer(MmMolecule* mol, int iteration, ConfRecord* record, int index) {
    const int method = mol->searchType;
    mol->searchType = 0;
    int status = 0;
    if (mol->confEngineMode >= 0)
        status = optimizeConformerMechanics(mol, iteration, record, index);
    else if (record)
        *record = ConfRecord();
    if (status == 0 && mol->confEngineMode != 0) status = optimizeConformerOnEngine(mol, iteration);
    mol->searchType = method;
    return status;
}

int checkConformerChange(MmMolecule* mol, int mode) {
    const int n = mol->nAtoms;
    const double* x = mol->coords.data();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                         dz = x[3 * i + 2] - x[3 * j + 2];
            if (dx * dx + dy * dy + dz * dz >= kTooCloseSq) continue;
            if (mol->printLevel >= 3)
                printMsg("Atoms too close '%s' '%s'\n", mmAtomLabel(mol, i), mmAtomLabel(mol, j));
            return kConfAtomStrain;
        }
    const int nBonds = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
    for (int k = 0; k < nBonds; ++k) {
        MmBond& b = mol->bonds[static_cast<size_t>(k)];
        const double* p = atomCoords(mol, b.atomA);
        const double* q = atomCoords(mol, b.atomB);
        const double length = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                        (p[2] - q[2]) * (p[2] - q[2]));
        if (mode <= 0) {
            b.referenceLength = length;
        } else if (b.referenceLength > 0.0 && length > kStretchLimit * b.referenceLength) {
            if (mol->printLevel >= 3)
                printMsg("Strained bond %d (%s-%s) %f > 1.25*%f\n", k, mmAtomLabel(mol, b.atomA),
                         mmAtomLabel(mol, b.atomB), length, b.referenceLength);
            return kConfBondStrain;
        }
    }
    if ((mol->flags3 & kMm3Track3Chiral) && mol->nPyramidBias > 0) {
        for (int k = 0; k < mol->nPyramidBias && k < static_cast<int>(mol->pyramidBias.size()); ++k) {
            const MmConstraint& r = mol->pyramidBias[static_cast<size_t>(k)];
            if (dihedralOf(mol, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1) * r.target <
                0.0)
                return kConfInvertedCentre;
        }
    }
    if (const int chiral = checkChirality(mol, mode)) return chiral;
    return mode <= 0 ? 0 : checkHeldBonds(mol);
}

int recordConformer(MmMolecule* mol, ConfRecord* record, bool skip, MmConfList* list, int /*iteration*/,
                    const std::vector<FlipTorsion>& torsions) {
    if (record && !torsions.empty()) record->code = buildConformationCode(mol, torsions, mol->coords.data());
    if (skip) return 1;
    const int r = addConformer(mol, list, record);
    return r < 0 ? r : 1;
}
