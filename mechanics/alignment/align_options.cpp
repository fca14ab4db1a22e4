// The optimiser's option list (a truncated-Newton option family), its check and workspace partition.
#include "mechanics/alignment/align_options.h"

#include <algorithm>
#include <cmath>

namespace zq::alignment {

// Fills, checks and lays out storage for the option lists of a minimiser with n unknowns. The
// defaults go into both lists before the options record is looked at, so a null record still
// yields complete lists, while n <= 0 writes nothing at all, not even error. The checker works in
// place on lists already filled and leaves error alone when it has nothing to report, so an
// earlier -10 survives it. The partition depends on sizes only.
void setAlignOptions(int n, int* iopt, double* ropt, int* error, AlignOptions* options) {
    if (n <= 0) return;
    const double eps = getMachineParam(1);
    const int defaults[kIntegerOptions] = {0, 0, 0, 100 * n, n, 100 * n, 0, 0, 0, 1, 6, 1, 0, 20, 0, 1, 0, 0};
    const double realDefaults[kRealOptions] = {1e-8, std::sqrt(eps), 0.5, 0.5, 1e-10, 1e-4, 0.9, 1e-7};
    std::copy(defaults, defaults + kIntegerOptions, iopt);
    std::copy(realDefaults, realDefaults + kRealOptions, ropt);
    *error = -10;
    if (!options) return;
    options->lineSearch = LineSearchSettings{};
    options->precision = eps;
    options->twiceSqrtPrecision = 2.0 * std::sqrt(eps);
    options->sqrtN = std::sqrt(static_cast<double>(n));
    options->printUnit = 6;
    options->flag = 0;
}

void checkAlignOptions(int n, int* iopt, double* ropt, int* error) {
    if (n <= 0) {
        *error = -1;
        return;
    }
    const double eps = getMachineParam(1);
    if (iopt[0] != 0 && iopt[0] != 1) iopt[0] = 0;
    if (iopt[1] < 0) iopt[1] = 0;
    if (iopt[2] < 0) iopt[2] = 0;
    // This error does not end the check: later entries are still mended, and a bad iopt[10]
    // replaces -4 with -11.
    if (iopt[3] < 1 || iopt[4] < 1 || iopt[5] < 1) *error = -4;
    if (iopt[0] == 0) {
        iopt[6] = iopt[7] = iopt[8] = 0;
    } else {
        if (iopt[6] != 0 && iopt[6] != 1) iopt[6] = 0;
        if (iopt[6] == 0) iopt[7] = iopt[8] = 0;
    }
    if (iopt[9] != 0 && iopt[9] != 1) iopt[9] = 1;
    if (iopt[10] < 1) {
        *error = -11;
        return;
    }
    if (iopt[11] < 0 || iopt[11] > 5) iopt[11] = 1;
    if (iopt[12] != 0 && iopt[12] != 1) iopt[12] = 0;
    if (iopt[13] < 1 || iopt[13] > 40) iopt[13] = 20;
    if (ropt[0] < eps) ropt[0] = 100.0 * eps;
    if (ropt[1] < eps) ropt[1] = 10.0 * std::sqrt(eps);
    // iopt[12], already forced to 0 or 1, selects which of the two entries is checked; the other
    // is left as it is.
    double& truncation = ropt[iopt[12] == 0 ? 2 : 3];
    if (truncation < 0.0 || truncation > 1.0) truncation = 0.5;
    if (ropt[4] < eps) ropt[4] = 0.1 * std::sqrt(eps);
    if (!(0.0 <= ropt[5] && ropt[5] < ropt[6] && ropt[6] <= 1.0)) {
        ropt[5] = 1e-4;
        ropt[6] = 0.9;
    }
}

void partitionAlignWork(int n, int m, int realWorkLength, int integerWorkLength, int* error,
                        AlignWorkPartition* partition) {
    // c is the length of the last block in both arrays. For n = 6 and m = 0 it is 42, so 78 reals
    // and 67 integers are needed, and the last blocks start at 37 and 26.
    const int c = 3 * n + 4 * std::max(n, m);
    if (n <= 0 || m < 0 || realWorkLength < m + 6 * n + c || integerWorkLength < m + 4 * n + c + 1) {
        *error = -1;
        return;
    }
    const int real[7] = {1, n + 1, 2 * n + 1, 3 * n + 1, 4 * n + 1, 5 * n + 1, m + 6 * n + 1};
    const int integer[5] = {1, n + 1, 2 * n + 1, 3 * n + 2, m + 4 * n + 2};
    std::copy(real, real + 7, partition->real);
    std::copy(integer, integer + 5, partition->integer);
}

}  // namespace zq::alignment
