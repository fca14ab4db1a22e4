// Point clouds, rigid motions and the peer superpositions shared by the alignment tests.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/alignment/align_score.h"

namespace zq::alignment::test {

// Makes random clouds and rigid motions, carries points by a motion or a match transform, measures
// the deviation that is left, and reads reference pairs from a text file. A cloud is a flat vector
// of x, y, z triples, so its size is three times its point count. The random helpers draw from the
// caller's generator, so the order of calls decides the data a seed gives.
struct Motion {
    double r[9];
    double t[3];
};

inline Motion randomMotion(std::mt19937& rng) {
    std::uniform_real_distribution<double> angle(-3.1, 3.1), shift(-8.0, 8.0);
    Motion m;
    // Halving the middle angle keeps it within 1.55 either way, just inside a quarter turn (about
    // 1.571).
    rotationXYZ(angle(rng), angle(rng) / 2.0, angle(rng), m.r);
    for (double& v : m.t) v = shift(rng);
    return m;
}

// Multiplies r by the point as a column, then adds t. applyMatch multiplies from the other side,
// so its rotation block is the transpose of this one.
inline std::vector<double> moved(const Motion& m, const std::vector<double>& p) {
    std::vector<double> out(p.size());
    for (size_t j = 0; j < p.size() / 3; ++j)
        for (int r = 0; r < 3; ++r)
            out[3 * j + r] = m.r[3 * r] * p[3 * j] + m.r[3 * r + 1] * p[3 * j + 1] +
                             m.r[3 * r + 2] * p[3 * j + 2] + m.t[r];
    return out;
}

// A point carried by a match transform (rows of four, translation in the fourth row).
inline void applyMatch(const double* m, const double* p, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = p[0] * m[r] + p[1] * m[4 + r] + p[2] * m[8 + r] + m[12 + r];
}

// The point count comes from reference, so moving must hold at least as many points; an empty
// reference gives 0.
inline double rmsdAfter(const double* transform, const std::vector<double>& moving,
                        const std::vector<double>& reference) {
    double sum = 0.0;
    const size_t n = reference.size() / 3;
    for (size_t j = 0; j < n; ++j) {
        double x[3];
        applyMatch(transform, &moving[3 * j], x);
        for (int k = 0; k < 3; ++k) sum += (x[k] - reference[3 * j + k]) * (x[k] - reference[3 * j + k]);
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

inline std::vector<double> randomPoints(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    std::vector<double> p(3 * static_cast<size_t>(n));
    for (double& v : p) v = u(rng);
    return p;
}

// One pair of tools/make_alignment_reference.py.
struct PeerCase {
    std::string name, kind;
    double value = 0.0;
    std::vector<double> first, second, radius, weight;
    // Twelve numbers, whereas applyMatch reads up to index 14: the two layouts differ.
    double transform[12] = {};
};

inline std::vector<PeerCase> readPeerCases(const std::string& path) {
    std::vector<PeerCase> cases;
    std::ifstream in(path);
    std::string word;
    while (in >> word) {
        // Reading stops at the first other word, and a file that cannot be opened gives an empty
        // list.
        if (word != "case") break;
        PeerCase c;
        int n = 0;
        in >> c.name >> c.kind >> n >> c.value;
        for (int j = 0; j < n; ++j) {
            double v[8];
            for (double& x : v) in >> x;
            c.first.insert(c.first.end(), v, v + 3);
            c.second.insert(c.second.end(), v + 3, v + 6);
            c.radius.push_back(v[6]);
            c.weight.push_back(v[7]);
        }
        in >> word;
        for (double& x : c.transform) in >> x;
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace zq::alignment::test
