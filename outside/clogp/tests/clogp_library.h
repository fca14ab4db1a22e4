// The clogp library opened by path for the tests, with its twelve entry points.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/properties/clogp_entry_points.h"

struct ClogpLibrary : zq::properties::ClogpEntryPoints {
    ClogpLibrary() {
        handle = dlopen(ZQ_CLOGP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        missing = bindEntryPoints(handle, [](const char*) {});
    }
    bool ok() const { return handle && missing == 0; }

    // Every pending error of the calling thread.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        while (const char* e = getNextError()) out.push_back(e);
        return out;
    }

    void* handle = nullptr;
    int missing = 0;
};

// One molecule of the RDKit reference file.
struct ReferenceMolecule {
    std::string name, source;
    double rdkitLogP = 0.0;
    double rdkitCleared = 0.0;  // with the suite's +2 charges on S=O sulfur cleared
    std::vector<std::string> symbols, rdkitTypes;
    std::vector<int> bonds;  // i, j, order triples, atoms from 1
};

inline std::vector<ReferenceMolecule> readReference(const std::string& path) {
    std::vector<ReferenceMolecule> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "M") {
            out.emplace_back();
            words >> out.back().name >> out.back().source >> out.back().rdkitLogP >> out.back().rdkitCleared;
        } else if (key == "A" && !out.empty()) {
            for (std::string s, t; words >> s >> t;) {
                out.back().symbols.push_back(s);
                out.back().rdkitTypes.push_back(t);
            }
        } else if (key == "B" && !out.empty()) {
            for (int v; words >> v;) out.back().bonds.push_back(v);
        }
    }
    return out;
}
