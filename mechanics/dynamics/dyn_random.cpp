// Random numbers of the dynamics module.
#include "mechanics/dynamics/dyn_random.h"

#include <cmath>
#include <cstdlib>

#include "mechanics/geometry/units.h"

namespace zq::dynamics {

namespace {

using zq::units::kGasConstantJ;

// The cached deviate, per thread: one dynamics run per thread, so the drawing order of a run is the
// process's order while two library callers in two threads cannot tear it.
struct GaussianCache {
    bool full = false;
    double value = 0.0;
};
thread_local GaussianCache t_cache;

double uniformSigned() {
    return draw15() * (1.0 / 32768.0) * 2.0 - 1.0;
}

// Polar method: the deviates are u1·f and u2·f.
void polarPair(double* first, double* second) {
    double u1 = 0.0, u2 = 0.0, s = 0.0;
    do {
        u1 = uniformSigned();
        u2 = uniformSigned();
        s = u1 * u1 + u2 * u2;
    } while (s == 0.0 || s >= 1.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    *first = u1 * f;
    *second = u2 * f;
}

}  // namespace

int draw15() {
    return std::rand() & 0x7FFF;
}

double randomUnitVector(Point3* out) {
    double a = 0.0, b = 0.0, c = 0.0;
    do {
        c = draw15() * 2.0 / 32767.0 - 1.0;
        b = draw15() * 2.0 / 32767.0 - 1.0;
        a = c * c + b * b;
    } while (a > 1.0);
    const double r = std::sqrt(1.0 - a);
    Point3 p{2.0 * c * r, 2.0 * b * r, 1.0 - 2.0 * a};
    if (out) *out = p;
    return p.z;
}

double gaussianDeviate() {
    double first = 0.0, second = 0.0;
    polarPair(&first, &second);
    return first;
}

double scaledGaussian(double s) {
    return gaussianDeviate() * s;
}

double cachedGaussian(double s) {
    if (t_cache.full) {
        t_cache.full = false;
        return t_cache.value * s;
    }
    double first = 0.0, second = 0.0;
    polarPair(&first, &second);
    t_cache.full = true;
    t_cache.value = first;
    return second * s;
}

double maxwellVelocitySI(double mass, double temperature) {
    return scaledGaussian(std::sqrt(kGasConstantJ * temperature / (0.001 * mass)));
}

double maxwellVelocity(double mass, double temperature) {
    return cachedGaussian(0.01 * std::sqrt(kGasConstantJ * temperature / (0.001 * mass)));
}

bool clearGaussianCache() {
    const bool was = t_cache.full;
    t_cache.full = false;
    return was;
}

}  // namespace zq::dynamics
