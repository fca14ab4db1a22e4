// Runs a fuzz target without libFuzzer: seed files plus a fixed series of mutated and random inputs.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Feeds byte strings to the fuzz target linked with it: first the content of each file named on
// the command line and an empty input, then 3000 edited copies of those. The target's return value
// is not looked at, so a failure shows only when the target ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Also keeps seeds from being empty when no file is named, as the modulo by seeds.size() below
    // needs.
    seeds.emplace_back("");
    std::mt19937 rng(12345);  // fixed: a failure must reproduce
    const int kRounds = 3000;
    for (const std::string& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (int round = 0; round < kRounds; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // For five bytes pos runs from 0 to 5, so an insertion can land at the end; erasing
            // and overwriting must therefore test pos first.
            size_t pos = input.empty() ? 0 : rng() % (input.size() + 1);
            switch (rng() % 4) {
                case 0: input.insert(pos, 1, static_cast<char>(rng() % 256)); break;
                case 1: if (pos < input.size()) input.erase(pos, 1); break;
                case 2: if (pos < input.size()) input[pos] = static_cast<char>(rng() % 256); break;
                default: input.insert(pos, std::string(rng() % 3000, static_cast<char>(" @#\"'\\\n?*/-x"[rng() % 12])));
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    printf("%d inputs passed\n", kRounds + static_cast<int>(seeds.size()));
    return 0;
}
