// The cLogP bridge: binds the outside logP library (libclogp.so beside the program), chooses the model,
// computes logP or logD of a molecule and runs the model training steps.
#pragma once

#include <string>

#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::properties {

constexpr double kLogPNotComputed = 9e99;

// Binds the twelve entry points: 0, the count of missing ones, or -2 when the library cannot be loaded.
int loadCLogPLibrary();
// Four outputs (value, its uncertainty, a second pair that stays kLogPNotComputed), each set to
// kLogPNotComputed first. 0 computed; 1 not MMFF94 types; 2 library not available; 3 the default model
// cannot be read; 4 the library refused the molecule, reported errors, or there is no model to use.
int calcCLogP(MmMolecule* mol, const char* path, int zero, int printLevel, double* logP, double* logPError,
              double* second, double* secondError);
// Chooses the model computations use: "*" default, "-" user (else default), "#" the trained one, "?" reads
// the stored models, anything else names a model file. 0; 1 no text; 2 no trained model; 3 model errors;
// 4 no model.
int selectCLogPModel(const char* text, int useLogD);
// The keyword parser's entry to selectCLogPModel; binds the library first (1 when it cannot).
int setCLogPModel(const char* name, int logD);
// Begins training on a copy of the default model: 0, 1 library absent, 2 library errors, 3 no model made.
int startCLogPModel();
// Fits the training model: 0, or 1 without a training model or when the library reports errors.
int buildCLogPModel();
// Saves the fitted training model: 0, 1 missing or empty path, 2 nothing fitted, 3 library errors.
int writeCLogPmodel(const char* path);
// The experimental value of the next training molecule.
void setCLogPTrainValue(double value);
double getCLogPTrainValue();
// Carries out one request of the MMFF94_LOGP/MMFF94_LOGD keywords with the operations above (the keyword
// parser's runner, which the engine installs): 0, or the operation's code.
int carryOutLogPRequest(const zq::molecule::LogPRequest& request);

// Folder (with a trailing '/') of the program or shared library that holds address: the program's own path
// for code linked into it, the library's path (dladdr) for code of a shared library. Empty when unknown.
std::string moduleFolderOf(const void* address);
// The absolute path the bridge loads: libclogp.so in the folder of the module that holds the bridge.
std::string clogpLibraryPath();
// Tests only: forgets the bindings and models (the loaded library stays) and loads from path from now on
// (null: the default path).
void setCLogPLibraryPath(const char* path);

}  // namespace zq::properties
