// Point groups of builder molecules through the geometry module's point-group search.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/base/entity.h"

class CSymLibrary {
public:
    // The point group of the fragment's atoms ("C2v", "D6h", "Td", ...), each open valence taken as a hydrogen
    // at its end point. An empty fragment gives an empty text and false.
    bool GetSymmetry(const CFragment& fragment, std::string& text, CMsgStack& msgs) const;

    static constexpr double kTolerance = 1e-3;  // Å: builder geometries are not symmetrised

private:
    mutable std::mutex mutex_;  // guards the last input and answer
    mutable std::vector<int> lastClasses_;
    mutable std::vector<double> lastCoords_;
    mutable std::string lastText_;
};

extern CSymLibrary symLibrary;
