// logP calculation and model operations: the least the molecule needs until the property code is built.
#pragma once

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"

// The logP operations work through an outside library, which is not present yet, so each reports it absent.

constexpr double kLogPNotComputed = 9e99;

// Four outputs (logP, its uncertainty, a second pair), each set to kLogPNotComputed first. 0 computed;
// 1 for a force field without MMFF94 atom types; 2 when the outside library cannot be had.
int calcCLogP(MmMolecule* mol, const char* path, int zero, int printLevel, double* logP, double* logPError,
              double* second, double* secondError);
// 0, 1 library absent, 2 library errors, 3 no model made.
int startCLogPModel();
// 0, or 1 when there is no current model or the library lacks the operation.
int buildCLogPModel();
// 0, 1 for a missing or empty path, 2 when there is no fitted model to save.
int writeCLogPmodel(const char* path);
// The experimental value the model fit uses for the current molecule.
void setCLogPTrainValue(double value);
double getCLogPTrainValue();
// 0, 1 missing or empty name, 2 no fitted model for "#", 3 library errors, 4 no model results.
int setCLogPModel(const char* name, int logD);
