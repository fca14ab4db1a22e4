// MMFF94 set-up driver: parameters, typing, then bond, angle and torsion terms in their fixed order.
#include "mechanics/forcefield/mmff_setup.h"

#include <algorithm>
#include <vector>

#include "mechanics/forcefield/mmff_typing.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

int setupMmffForceField(int& n, const int32_t* element, int32_t* atomType,
                        zq::molecule::BondConnectionTable* ic, const double* coords, double& planarTolerance,
                        uint32_t& molFlags, int& extended, MmForceField* ff) {
    extended = 0;
    if (!ff) return 6;
    MmMolecule* mol = ff->molecule;
    const int level = mmPrintLevel(molFlags);

    // 1-2. The parameter file and every table built from it, once per process.
    const int solvent = mol ? mol->options.postSolventModel : 0;
    MmffRuleCounts ruleCounts;
    if (loadMmffTables(molFlags, ff->molFlags2, solvent, &ruleCounts) != 0) {
        printMsg("Error finding parameters\n");
        extended = 1;
        return 6;
    }

    // 3. 1-4 scale factors.
    if (mol) {
        mol->elec14Scale = mol->options.scale14Elec >= 0.0 ? mol->options.scale14Elec : 0.75;
        mol->vdw14Scale = mol->options.scale14Vdw >= 0.0 ? mol->options.scale14Vdw : 1.0;
    }

    // 4-5. Formal charges and, for the polarisation model, its per-atom arrays.
    const size_t atoms = static_cast<size_t>(std::max(n, 0));
    try {
        ff->atomFormalCharge.assign(atoms, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to create memory for Merck Charges\n");
        return 12;
    }
    if (mol && mol->options.forceFieldCode == kFfMmffPolar) {
        try {
            ff->polPartner.assign(4 * atoms, 0);
            ff->polScale.assign(4 * atoms, 0.0);
            ff->polDir.assign(15 * atoms, 0.0);
            ff->polAlpha.assign(atoms, 0.0);
            ff->polWork1.assign(9 * atoms, 0.0);
            ff->polWork3.assign(6 * atoms, 0.0);
            ff->polWork2.assign(6 * atoms, 0.0);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate space for polarization model\n");
            return 12;
        }
        for (size_t i = 0; i < atoms; ++i) ff->polPartner[4 * i] = -1;
    }

    // 6. Types.
    if (ff->typeLabel.size() < atoms * kFfTypeLabelWidth)
        ff->typeLabel.assign(atoms * kFfTypeLabelWidth, '\0');
    const char* labels = mol && !mol->hintNames.empty() ? mol->hintNames.data() : nullptr;
    const int labelCount = mol ? static_cast<int>(mol->hintNames.size() / kMmHintWidth) : 0;
    const int typed = buildRingDS(mmffParamFile(), n, element, ic, molFlags, coords, planarTolerance,
                                  atomType, ff->typeLabel.data(), ff->atomFormalCharge.data(), labels,
                                  labelCount, ff, typePropertyTable());
    if (typed > 0) {
        printMsg("Error in assigning types (%d)\n", typed);
        return typed == 111 ? 111 : 6;
    }

    // 7. Atoms outside the standard parameter set.
    int missing = -typed;
    int above = 0;
    for (int i = 0; i < n; ++i)
        if (atomType[i] > 100) ++above;
    if (missing > 0) {
        if (level > 1) printMsg("Notice: %d atoms are not found in current parameter set\n", missing);
        extended = 1;
        above -= missing;
    }
    if (above > 0) {
        if (level > 1) {
            printMsg("Notice: %d atoms are not in the orignal MMFF94 set\n", missing + above);
            printMsg("\n");
        }
    } else if ((above != 0 || missing != 0) && level > 1) {
        printMsg("\n");
    }

    // 8. An atom-typing run of a job that is not interactive stops after the types.
    const bool typingRun = (ff->molFlags2 & kMm2TypeAtoms) != 0;
    if (!typingRun || (molFlags & kMmForBuilder)) {
        // The set-up that read the tables says how many rules each term kind loaded, before its terms.
        const bool counts = ruleCounts.readNow && level >= 6;
        // 9. Bonds, charges, van der Waals classes and solvation data.
        if (counts) printMmffRuleCounts(MmffRuleGroup::kBonds, ruleCounts);
        const int rc = setupMmffBondTerms(mmffParamFile(), typePropertyTable(), molFlags, ff);
        if (rc != 0) {
            printMsg("Error finding parameters\n");
            return rc == 6 ? 6 : rc;
        }
        // 10. Angles with stretch-bends and out-of-plane terms, then torsions with the 1-4 pairs.
        ff->oopCapacity += ff->nConsByKind[3];
        // MMFF94's own class for torsions about the amidinium C=N bond; the reference programs apply it
        // without the keyword, so the keyword's bit is always set here.
        uint32_t flags2 = ff->molFlags2 | kMm2CnTorsionFix;
        if (counts) printMmffRuleCounts(MmffRuleGroup::kAngles, ruleCounts);
        if (setupMmffAngleTerms(mmffParamFile(), typePropertyTable(), coords, molFlags, ff) != 0) {
            printMsg("Error finding parameters\n");
            return 6;
        }
        if (counts) printMmffRuleCounts(MmffRuleGroup::kTorsions, ruleCounts);
        if (setupMmffTorsions(mmffParamFile(), typePropertyTable(), molFlags, flags2, ff) != 0) {
            printMsg("Error finding parameters\n");
            return 6;
        }
    }

    // 11. Type histograms on request.
    if (mol && (mol->flags2 & kMm2TypeTable)) writeTypeCountProps(ff);
    return 0;
}

void writeTypeCountProps(MmForceField* ff) {
    if (!ff || !ff->molecule || !ff->molecule->propList) return;
    MmPropList* list = ff->molecule->propList.get();

    // Atom types: {type, count}, ascending by type.
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < ff->nAtoms && i < static_cast<int>(ff->atomType.size()); ++i) {
        const double type = ff->atomType[static_cast<size_t>(i)];
        auto it = std::find_if(rows.begin(), rows.end(),
                               [type](const std::vector<double>& r) { return r[0] == type; });
        if (it != rows.end()) {
            (*it)[1] += 1.0;
        } else {
            rows.push_back({type, 1.0});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
    std::vector<double> flat;
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    addPropRec("MM_ATYPE_CNT", static_cast<int>(rows.size()), 2, PROP_REALS, flat.data(), nullptr, list);

    // Bond types: {lower type, higher type, bond class, count}, ascending by the combined key.
    rows.clear();
    for (int b = 0; b < ff->nBondTerms; ++b) {
        const int i = ff->bondAtoms[static_cast<size_t>(2 * b)],
                  j = ff->bondAtoms[static_cast<size_t>(2 * b + 1)];
        double ti = ff->atomType[static_cast<size_t>(i)], tj = ff->atomType[static_cast<size_t>(j)];
        if (ti > tj) std::swap(ti, tj);
        const double cls = ff->bondClass[static_cast<size_t>(b)];
        auto it = std::find_if(rows.begin(), rows.end(), [&](const std::vector<double>& r) {
            return r[0] == ti && r[1] == tj && r[2] == cls;
        });
        if (it != rows.end()) {
            (*it)[3] += 1.0;
        } else {
            rows.push_back({ti, tj, cls, 1.0});
        }
    }
    auto key = [](const std::vector<double>& r) {
        return static_cast<long long>(r[0]) * 6000 + static_cast<long long>(r[1]) * 10 +
               static_cast<long long>(r[2]);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    flat.clear();
    for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
    addPropRec("MM_BTYPE_CNT", static_cast<int>(rows.size()), 4, PROP_REALS, flat.data(), nullptr, list);
}

void writeTypeCountPropsWrap(MmForceField* ff) {
    writeTypeCountProps(ff);
}

int getMaxMmffType() {
    return xTypeCounter();
}

}  // namespace zq::forcefield
