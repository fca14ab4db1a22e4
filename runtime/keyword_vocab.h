// Tests that tell which program's vocabulary a keyword word belongs to (method, basis, task, property...).
#pragma once

#include <string>

// Class codes of computational methods.
enum MethodClass : int {
    kMethodNone = 0,
    kMethodMechanics = 1,
    kMethodSemiEmpirical = 2,
    kMethodHartreeFock = 3,
    kMethodDensityFunctional = 4,
    kMethodMollerPlesset = 5,
    kMethodCorrelated = 6,
    kMethodCorrelatedPerturbative = 7,
    kMethodThermoRecipe = 8,
    kMethodExcitedState = 51,  // configuration interaction or perturbative DFT
};

// Codes of the task words.
enum TaskCode : int {
    kTaskNone = 0,
    kTaskSinglePoint = 1,
    kTaskOptimise = 2,
    kTaskTransitionState = 3,
    kTaskConformer = 4,
    kTaskConformerDistribution = 5,
    kTaskEnergyProfile = 6,
    kTaskExtremum = 7,
    kTaskAlign = 8,
    kTaskDynamics = 9,
};

// Room the callers give the output texts, terminator included.
enum : int {
    kClassNameSize = 26,
    kMethodPrefixSize = 3,
    kMethodWordSize = 46,
    kParenTextSize = 128,
    kPropKeywordCount = 94,
};

// A method word taken apart; what the C tests hand out.
struct MethodParts {
    int code = kMethodNone;
    const char* className = "";
    std::string prefix;      // "R", "U" or "RO" when one was taken off
    std::string methodWord;  // upper case, without prefix after the second pass
    std::string parenText;   // text between the parentheses after the method word
};

// The worker behind every method test.
int classifyMethod(const char* word, MethodParts* parts);

// ZQMin's C header (minlib/zqmin.h) declares these again for outside callers; a test of minlib's
// (keyword_vocab_decl_test.cpp) holds the two to the same functions and types.
extern "C" {

// Every output text may be null; each is set to the empty text first. Sizes: class and display names
// kClassNameSize, prefix kMethodPrefixSize, method word kMethodWordSize, parenthesis text kParenTextSize;
// a pre-step text needs room for the argument's length or kClassNameSize, whichever is more.
int IsWordMethod(const char* word);
int IsMethod(const char* word, char* className);
int IsMethod3(const char* word, char* className, char* prefix, char* parenText);
int IsMethod4(const char* word, char* className, char* prefix, char* methodWord, char* parenText);
int IsMethodLocalizable(int flag, const char* word);
int IsDensityBad(int flag, const char* word);
int IsNMRAvailable(const char* word);
int IsUVAvailable(const char* word);
int IsOpt(const char* word);
int IsWordTask(const char* word);
int IsTask(const char* word, char* displayName);
int IsWordPrestep(const char* word);
int IsPrestep(const char* word, char* prestepText);
int IsBasis(const char* basisName);
int IsPseudoAvailable(const char* basisName);
int IsProp(const char* word);
const char* ListProp(int index);  // index 1 to kPropKeywordCount, else null
int IsWordGraph(const char* word);

}  // extern "C"
