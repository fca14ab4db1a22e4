// Boltzmann populations of the kept conformers at 298.15 K and the partition-function correction.
#include "mechanics/conformers/populations.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::conformers {

// Weights each kept conformer by its energy above the lowest, normalises by the sum, and averages
// the energies with these populations. The clamped correction goes into the list, while the return
// value is the lowest energy minus the mean, without the clamp.
double calcBoltzmannPopulation(MmMolecule* mol, MmConfList* list) {
    const bool table = mmPrintLevel(mol) >= 2;
    if (table) printMsg("\n Analyzing population at %.2f K\n", kPopulationTemperature);

    std::vector<std::pair<double, double>> weights;  // (weight, energy) of each kept entry in list order
    std::vector<int> entries;
    double total = 0.0;
    for (int i = 0; i < list->count; ++i) {
        if (!list->kept(i)) continue;
        const double e = list->confEnergies[static_cast<size_t>(i)];
        // Energies are taken relative to the lowest so that the exponent stays near zero even for
        // large absolute energies.
        double w = std::exp(-(e - list->lowestEnergy) * kInvRT);
        const int sym = list->confRecords[static_cast<size_t>(i)].symmetryCount;
        // Symmetry copies count as extra states: two conformers at the lowest energy with
        // symmetryCount 0 and 1 weigh 1 and 2, giving populations 1/3 and 2/3.
        if (sym > 0) w *= sym + 1;
        weights.emplace_back(w, e);
        entries.push_back(i);
        total += w;
    }

    double factor = 1.0;
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, nullptr);
    double mean = 0.0, pmax = 0.0;
    for (size_t k = 0; k < weights.size(); ++k) {
        const double p = weights[k].first / total;
        mean += p * weights[k].second;
        pmax = std::max(pmax, p);
        if (!table) continue;
        const ConfRecord& record = list->confRecords[static_cast<size_t>(entries[k])];
        char energyText[64];
        // The unit factor applies to the printed energy only; weights and mean stay in the list's
        // own unit.
        fmtRealFit(energyText, 6, weights[k].second * factor);
        std::string line;
        char part[96];
        std::snprintf(part, sizeof part, "%4d %7.3f %%  %s", static_cast<int>(k + 1), 100.0 * p, energyText);
        line += part;
        // Both branches write five characters, which keeps the code column aligned.
        if (record.symmetryCount > 0)
            std::snprintf(part, sizeof part, " [%2d]", record.symmetryCount + 1);
        else
            std::snprintf(part, sizeof part, "  %2s ", " ");
        line += part;
        if (!record.code.empty()) {
            line += "  ";
            for (size_t c = 0; c + 1 < record.code.size(); c += 2) {
                line += record.code.substr(c, 2);
                line += ' ';
            }
        }
        printMsg("%s\n", line.c_str());
    }

    double correction = mean - list->lowestEnergy;
    // Differences below a millionth of the lowest energy are treated as rounding: at -50 anything
    // under 0.00005 becomes 0.
    if (correction < 0.0 || correction < 1e-6 * std::fabs(list->lowestEnergy)) correction = 0.0;
    if (mmPrintLevel(mol) != 0) {
        printMsg("\n Partition function correction to the energy\n");
        switch (mol->flags2 & kMm2EnergyUnitMask) {
            case kUnitKj:
                printMsg("      %f kJ/mol \n", correction * 4.184);
                break;
            case kUnitAu:
                printMsg("      %f au/mol \n", correction * 0.003738185405262429);
                break;
            default:
                printMsg("      %f kcal \n", correction);
                break;
        }
        printMsg(" %5.3f%% not in most favorable conformer.\n\n", 100.0 * (1.0 - pmax));
    }
    // The stored value is the unconverted one, whichever unit was printed.
    list->partitionEnergyIncrement = correction;
    return list->lowestEnergy - mean;
}

}  // namespace zq::conformers
