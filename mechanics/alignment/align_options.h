// The optimiser's option list (a truncated-Newton option family), its check and workspace partition.
#pragma once

#include "mechanics/alignment/align_line_search.h"

namespace zq::alignment {

enum : int { kIntegerOptions = 18, kRealOptions = 8 };

// Everything setAlignOptions fills; one per optimiser run, never shared.
struct AlignOptions {
    int integer[kIntegerOptions] = {};
    double real[kRealOptions] = {};
    LineSearchSettings lineSearch;  // the only settings the alignment reads
    double precision = 0.0;         // machine precision
    double twiceSqrtPrecision = 0.0;
    double sqrtN = 0.0;
    int printUnit = 6;
    int flag = 0;
};

// Defaults for n unknowns into the lists and the option record; error becomes -10. Nothing for n <= 0.
void setAlignOptions(int n, int* integerOptions, double* realOptions, int* error, AlignOptions* options);

// The silent check: mends out-of-range options; error -1 (n <= 0), -4 (a line-search control below 1),
// -11 (printing unit below 1), else left as it was.
void checkAlignOptions(int n, int* integerOptions, double* realOptions, int* error);

// 1-based offsets into the real and integer work arrays of the option family.
struct AlignWorkPartition {
    int real[7] = {};
    int integer[5] = {};
};
// error -1 when the lengths do not suffice (partition untouched).
void partitionAlignWork(int n, int m, int realWorkLength, int integerWorkLength, int* error,
                        AlignWorkPartition* partition);

}  // namespace zq::alignment
