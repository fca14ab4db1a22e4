// A logP model: per-type contributions (published logP and refitted logD columns), their errors and its
// training rows; the LOGP0 text format and the ridge fit.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "outside/clogp/crippen_types.h"

namespace clogp {

using TypeCounts = std::array<int, kTypeCount>;

struct Model {
    std::array<double, kTypeCount> logP{}, logD{};
    double sigmaLogP = 0.0, sigmaLogD = 0.0;  // the model's error, log units
    double interceptLogD = 0.0;
    struct Row {
        TypeCounts counts;
        double value;
    };
    std::vector<Row> rows;  // training molecules
};

constexpr double kRidgeLambda = 1.0;
// Largest magnitude of any model value and training value, log units. Real contributions are a few units;
// far larger ones would make a molecule's sum overflow the library's 32-bit answer to an infinity.
constexpr double kMaxModelValue = 1000.0;

// Parses LOGP0 text; false with the reason in *error.
bool parseModel(const std::string& text, Model* model, std::string* error);
std::string formatModel(const Model& model);
// Refits logD (intercept and contributions) from the rows by ridge regression toward the logP column, with
// the leave-one-out error as sigmaLogD. False with the reason when it cannot (a fitted value beyond
// kMaxModelValue included); the model is then unchanged.
bool fitModel(Model* model, std::string* error);

}  // namespace clogp
