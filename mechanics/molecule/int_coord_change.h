// How far the internal geometry moved: bond-like distances, bond angles and torsions of the force field's
// own term lists, against the previous set or the start set of the run.
#pragma once

struct MmForceField;

namespace zq::molecule {

// The six change measures: distances in ångström, angles and torsions in degrees.
struct IcChange {
    double maxDist = 0.0, meanDist = 0.0;
    double maxAngle = 0.0, meanAngle = 0.0;
    double maxTorsion = 0.0, meanTorsion = 0.0;
};

// Values of the current set (stretch lengths from the last energy evaluation, angle cosines and 1-3
// distances, torsion coordinates, pair distances) into newSet; with a previous set also the six measures.
// Any output may be null.
void calcIntCoords(const double* coords, double* maxDist, double* meanDist, double* maxAngle,
                   double* meanAngle, double* maxTorsion, double* meanTorsion, double* newSet,
                   const double* previous, MmForceField* ff);

// Compares with the set of the previous call (nothing the first time, which records the start set).
// unused is not read.
void calcIntCoordChange(const double* coords, double* maxDist, double* meanDist, double* maxAngle,
                        double* meanAngle, double* maxTorsion, double* meanTorsion, void* unused,
                        MmForceField* ff);
// Compares with the start set of the run; all outputs 0 when there is none (or no record).
void calcIntCoordChangeFromStart(const double* coords, double* maxDist, double* meanDist, double* maxAngle,
                                 double* meanAngle, double* maxTorsion, double* meanTorsion, void* unused,
                                 MmForceField* ff);

// Values a set of the record takes besides the pair distances (stretches, two per angle entry, torsions).
int icBaseValueCount(const MmForceField& ff);

}  // namespace zq::molecule
