// Exact exposed area of every sphere of a set, with the solvation code's own area routine; a helper of
// tools/fit_sm50r_pairwise.py, which compiles it together with mechanics/energy/exposed_area.cpp.
//
// Standard input: sets, each "n" followed by n lines "x y z r" (a radius <= 0 takes no part). Standard
// output: per set one line with the n areas in square angstrom (0 for spheres that take no part).
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "mechanics/energy/exposed_area.h"
#include "runtime/messages.h"

int printMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

int main() {
    int n = 0;
    while (std::scanf("%d", &n) == 1 && n > 0) {
        std::vector<double> xyz(3 * static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (int a = 0; a < n; ++a) {
            if (std::scanf("%lf %lf %lf %lf", &xyz[3 * a], &xyz[3 * a + 1], &xyz[3 * a + 2], &r[a]) != 4)
                return 1;
        }
        for (int a = 0; a < n; ++a) {
            double area = 0.0;
            if (r[a] > 0.0) {
                std::vector<double> others(r);
                others[a] = 0.0;  // the sphere itself
                double radius = r[a];
                area = static_cast<double>(
                    zq::energy::sphereExposedArea(xyz.data(), n, 3, others.data(), radius, &xyz[3 * a]) *
                    r[a] * r[a]);
            }
            std::printf(a ? " %.8f" : "%.8f", area);
        }
        std::printf("\n");
    }
    return 0;
}
