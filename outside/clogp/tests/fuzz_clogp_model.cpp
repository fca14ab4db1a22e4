// Fuzz target: arbitrary bytes as a LOGP0 model text, and a parsed model written and read back unchanged.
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
    clogp::Model again;
    if (!clogp::parseModel(clogp::formatModel(model), &again, &error) ||
        clogp::formatModel(again) != clogp::formatModel(model))
        std::abort();
    return 0;
}
