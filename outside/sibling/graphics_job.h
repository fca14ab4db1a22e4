// The builder's graphics jobs ("Graphics/orbitals.job", "Graphics/potential.job"): what surfaces to compute
// on which grid, and the answer file of each.
#pragma once

#include <string>
#include <vector>

namespace zq::sibling {

struct GraphicsOrbital {
    std::string label;  // as the job names it: "HOMO", "LUMO+1", "MO:7"
    std::string file;   // answer file in the job's folder
};

struct GraphicsJob {
    std::string kind;                    // "orbitals" or "potential"
    double margin = 0.0;                 // bohr around the atoms
    double spacing = 0.0;                // bohr between points
    bool hasBox = false;                 // the requested box (origin and counts) was given
    double origin[3] = {0.0, 0.0, 0.0};  // bohr
    int counts[3] = {0, 0, 0};
    std::vector<GraphicsOrbital> orbitals;
    std::string densityFile;    // empty: not asked for
    std::string potentialFile;  // empty: not asked for
    // Every answer file the job names.
    std::vector<std::string> answerFiles() const;
};

// Reads a job's text; false with the reason (naming the line) when it is not a complete job of this format.
bool parseGraphicsJob(const std::string& text, GraphicsJob* job, std::string* why);

// The alpha orbital a label names, counted from 1 in order of energy, for a molecule with that many occupied
// alpha orbitals; 0 when the label is not of the known forms or names no orbital below the first.
int orbitalIndex(const std::string& label, int occupiedAlpha);

}  // namespace zq::sibling
