// The twelve entry points of a libclogp.so opened at run time, looked up by name.
#pragma once

#include <dlfcn.h>

#include <type_traits>

#include "mechanics/properties/clogp.h"

namespace zq::properties {

struct ClogpEntryPoints {
    decltype(&::initModel) initModel = nullptr;
    decltype(&::getCLogPModel) getCLogPModel = nullptr;
    decltype(&::initMolecule) initMolecule = nullptr;
    decltype(&::addAtom) addAtom = nullptr;
    decltype(&::addBond) addBond = nullptr;
    decltype(&::calcLogP) calcLogP = nullptr;
    decltype(&::deleteMolecule) deleteMolecule = nullptr;
    decltype(&::deleteModel) deleteModel = nullptr;
    decltype(&::addMolecule) addMolecule = nullptr;
    decltype(&::calculateModel) calculateModel = nullptr;
    decltype(&::saveCLogPModel) saveCLogPModel = nullptr;
    decltype(&::getNextError) getNextError = nullptr;

    // Looks each entry point up in the opened library, in the order above; missing(name) hears of each one
    // that is absent. Returns how many are.
    template <typename Missing>
    int bindEntryPoints(void* library, Missing missing) {
        int count = 0;
        auto bind = [&](auto& f, const char* name) {
            f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(library, name));
            if (!f) {
                missing(name);
                ++count;
            }
        };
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
        return count;
    }
};

}  // namespace zq::properties
