// The clogp library opened by path for the tests, with its twelve entry points.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct ClogpLibrary {
    using InitModel = int32_t (*)(const char*);
    using InitMolecule = int32_t (*)();
    using AddAtom = const char* (*)(int32_t, int32_t, const char*, const char*, const char*);
    using AddBond = const char* (*)(int32_t, int32_t, int32_t, int32_t);
    using CalcLogP = void (*)(int32_t, int32_t, float*);
    using Handle1 = void (*)(int32_t);
    using AddMolecule = void (*)(int32_t, int32_t, float);
    using SaveModel = void (*)(int32_t, const char*);
    using NextError = const char* (*)();

    ClogpLibrary() {
        handle = dlopen(ZQ_CLOGP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        bind(initModel, "initModel");
        bind(getCLogPModel, "getCLogPModel");
        bind(initMolecule, "initMolecule");
        bind(addAtom, "addAtom");
        bind(addBond, "addBond");
        bind(calcLogP, "calcLogP");
        bind(deleteMolecule, "deleteMolecule");
        bind(deleteModel, "deleteModel");
        bind(addMolecule, "addMolecule");
        bind(calculateModel, "calculateModel");
        bind(saveCLogPModel, "saveCLogPModel");
        bind(getNextError, "getNextError");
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
    InitModel initModel = nullptr, getCLogPModel = nullptr;
    InitMolecule initMolecule = nullptr;
    AddAtom addAtom = nullptr;
    AddBond addBond = nullptr;
    CalcLogP calcLogP = nullptr;
    Handle1 deleteMolecule = nullptr, deleteModel = nullptr, calculateModel = nullptr;
    AddMolecule addMolecule = nullptr;
    SaveModel saveCLogPModel = nullptr;
    NextError getNextError = nullptr;

  private:
    template <typename F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) ++missing;
    }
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
