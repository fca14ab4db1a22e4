// Periodic water boxes for the step benchmark and the frame tool: the engine input of a cubic lattice.
#pragma once

#include <cmath>
#include <random>
#include <sstream>
#include <string>

namespace zq::bench {

// Waters on a cubic lattice at liquid density with random orientations, as tools/make_water_box.py lays them
// (without its contact test), centred in their periodic cube.
inline std::string waterBox(int side, const char* ensemble, int precision = 6) {
    const double spacing = std::cbrt(1.0 / 0.0334), edge = side * spacing;
    const double r = 0.9572, half = 0.5 * 104.52 * M_PI / 180.0;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::ostringstream out;
    out.precision(precision);
    out << "DYNAMICS MMFF94 " << ensemble << " TIME_STEP=0.5 PBC USE_MASA_NB CUBE=" << edge
        << " DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=0";
    // The default 9.5 A cut-off within half the edge; the small boxes take the largest that fits.
    if (0.5 * edge < 9.5) out << " CUT_OFF=" << std::floor(50.0 * edge) / 100.0;
    out << "\nwater box\n\n";
    int n = 0;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                const double c[3] = {(i + 0.5) * spacing - 0.5 * edge, (j + 0.5) * spacing - 0.5 * edge,
                                     (k + 0.5) * spacing - 0.5 * edge};
                const double phi = 2 * M_PI * u(rng), ct = 2 * u(rng) - 1, st = std::sqrt(1 - ct * ct);
                const double axis[3] = {st * std::cos(phi), st * std::sin(phi), ct};
                const double perp[3] = {-axis[1], axis[0], 0.0};
                const double pn = std::hypot(perp[0], perp[1]) + 1e-12;
                out << "O " << c[0] << " " << c[1] << " " << c[2] << "\n";
                for (int s : {1, -1}) {
                    double h[3];
                    for (int d = 0; d < 3; ++d)
                        h[d] = c[d] + r * (std::cos(half) * axis[d] + s * std::sin(half) * perp[d] / pn);
                    out << "H " << h[0] << " " << h[1] << " " << h[2] << "\n";
                }
                ++n;
            }
    out << "END\nBONDS\n";
    for (int w = 0; w < n; ++w) out << 3 * w + 1 << " " << 3 * w + 2 << " 1\n" << 3 * w + 1 << " " << 3 * w + 3 << " 1\n";
    out << "END\n";
    return out.str();
}
}  // namespace zq::bench
