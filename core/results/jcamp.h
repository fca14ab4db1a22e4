// JCAMP-DX infrared spectra: the labelled header and the (X++(Y..Y)) table in AFFN or the compressed ASDF
// forms (PAC, SQZ, DIF, DUP), read with every count bounded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/base.h"

struct JCampSpectrum {
    std::string title;
    std::string yUnits;     // as the file names them, upper-cased ("TRANSMITTANCE", "ABSORBANCE", ...)
    std::vector<double> x;  // 1/cm, in the file's order
    std::vector<double> y;  // YFACTOR applied
};

// The molecule property GetFromJCamp fills: 2 x n, frequencies (1/cm) then ordinates; qualifier the Y units.
constexpr char kIrExperimental[] = "IR_EXPERIMENTAL";
constexpr size_t kMaxJCampBytes = size_t(64) << 20;
constexpr long long kMaxJCampPoints = 4000000;

// The first spectrum of a JCAMP-DX text. False with one message naming the line when the text is not one, a
// count disagrees (NPOINTS, DELTAX, a line's abscissa, a Y-check value) or a bound is passed.
bool ReadJCampSpectrum(const char* bytes, size_t size, JCampSpectrum& out, CMsgStack& msgs);

// The numbers of one table line in any mix of AFFN and ASDF forms, differences and duplicates expanded;
// `endsInDifference` tells whether the last one came from a difference (so the next line starts with a
// Y-check value). With `abscissaFirst` the first number is a table line's abscissa, which no difference
// continues. At most `maxValues` values; false with the reason otherwise.
bool DecodeAsdfLine(const std::string& line, std::vector<double>& values, bool& endsInDifference, std::string& why,
                    size_t maxValues = size_t(kMaxJCampPoints) + 1, bool abscissaFirst = false);
