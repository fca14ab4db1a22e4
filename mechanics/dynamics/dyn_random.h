// Random numbers of the dynamics module: unit vectors and normal deviates from the runtime's 15-bit source.
#pragma once

namespace zq::dynamics {

struct Point3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

// A drawn 15-bit integer, 0 to 32767, from the process's generator (seeded by the dispatcher).
int draw15();

double randomUnitVector(Point3* out);
// One standard normal deviate; the pair's other member is dropped and the cache is left alone.
double gaussianDeviate();
double scaledGaussian(double s);
// A standard normal deviate times s, from the cache when it holds one, else from a new pair whose first
// member is cached.
double cachedGaussian(double s);
double maxwellVelocitySI(double mass, double temperature);  // m/s
double maxwellVelocity(double mass, double temperature);    // Å/ps

// Empties the cache (tests; a fresh process starts empty). True when it held a deviate.
bool clearGaussianCache();

}  // namespace zq::dynamics
