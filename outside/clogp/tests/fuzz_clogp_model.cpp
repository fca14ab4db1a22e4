// Fuzz target: arbitrary bytes as a LOGP0 model text (the default and the user model are read alike): a
// parsed model holds only finite values within the model's range, and is written and read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "outside/clogp/clogp_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    clogp::Model model;
    std::string error;
    if (!clogp::parseModel(text, &model, &error)) return 0;
    const auto inRange = [](double v) { return std::isfinite(v) && std::fabs(v) <= clogp::kMaxModelValue; };
    bool ok = inRange(model.sigmaLogP) && inRange(model.sigmaLogD) && inRange(model.interceptLogD);
    for (int t = 0; t < clogp::kTypeCount; ++t) ok = ok && inRange(model.logP[t]) && inRange(model.logD[t]);
    if (!ok) std::abort();
    clogp::Model again;
    if (!clogp::parseModel(clogp::formatModel(model), &again, &error) ||
        clogp::formatModel(again) != clogp::formatModel(model))
        std::abort();
    return 0;
}
