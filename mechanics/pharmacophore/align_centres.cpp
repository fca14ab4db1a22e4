// STAND-IN until pharmacophore matching is built: a match of a candidate list laid out as the template list,
// by a least-squares superposition (quaternion form of Kabsch's fit, proper rotations only).
#include "mechanics/pharmacophore/align_centres.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "mechanics/geometry/sym_eigen.h"
#include "runtime/messages.h"

namespace {


// Squared distance between two points; the caller takes the root only where it compares with a
// radius.
double squared(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The proper rotation and translation that carry the b points onto the a points with least Σ w·d².
AlignTransform fitPairs(const std::vector<const double*>& a, const std::vector<const double*>& b,
                        std::vector<double> w) {
    // Both point lists are centred, the best rotation is found as a unit quaternion, and the
    // translation follows from the two centroids.
    AlignTransform t{};
    double total = 0.0;
    for (double x : w) total += x;
    // Weights that sum to nothing would divide by zero below, so every pair then counts equally; w
    // is a copy, so the caller's weights stay as they are.
    if (total <= 0.0) {
        w.assign(w.size(), 1.0);
        total = static_cast<double>(w.size());
    }
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += w[i] * a[i][k] / total;
            cb[k] += w[i] * b[i][k] / total;
        }
    double s[3][3] = {};  // s[j][k] = Σ w · b'_j · a'_k
    for (size_t i = 0; i < a.size(); ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) s[j][k] += w[i] * (b[i][j] - cb[j]) * (a[i][k] - ca[k]);
    // For a unit quaternion q, the product q·n·q is the weighted overlap of a' with the rotated
    // b', so the eigenvector of the largest eigenvalue gives the least-squares rotation. If b'
    // already equals a', s is symmetric, the first row is (trace, 0, 0, 0) and q = (1, 0, 0, 0),
    // the identity.
    const double n[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    double matrix[16], values[4];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) matrix[4 * c + r] = n[r][c];
    const int order = 4;
    zq::geometry::symEigen(&order, matrix, values);
    // The last of the four columns is taken as the best quaternion, so the fit depends on symEigen
    // leaving the largest eigenvalue's vector there.
    const double q0 = matrix[12], q1 = matrix[13], q2 = matrix[14], q3 = matrix[15];
    // Each term is a product of two components, so q and -q give the same rotation and the
    // eigenvector's sign does not matter.
    const double r[3][3] = {
        {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
        {2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
        {2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}};
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c) t[static_cast<size_t>(4 * row + c)] = r[row][c];
        // Elements 3, 7 and 11 hold the shift that puts the rotated b centroid onto the a
        // centroid.
        t[static_cast<size_t>(4 * row + 3)] =
            ca[row] - (r[row][0] * cb[0] + r[row][1] * cb[1] + r[row][2] * cb[2]);
    }
    return t;
}

}  // namespace

int getCfdMatches(PharmRecord* record, int count, const CfdCentre* centres, int* matchCount) {
    // Candidates are looked up by template entry number, hence the equal counts; a refusal here
    // leaves earlier matches and *matchCount untouched.
    if (!record || !centres || !matchCount || count != record->nEntries || record->nCentres < 1) return 1;
    try {
        // Old results go first, so a candidate rejected below reports zero matches.
        for (std::vector<PharmMatch>& list : record->matches) list.clear();
        record->bestCount = 0;
        *matchCount = 0;
        std::vector<const double*> a, b;
        for (const PharmCentre& c : record->centres) {
            a.push_back(&c.x);
            b.push_back(&centres[c.entry].x);
        }
        const AlignTransform t = fitPairs(a, b, std::vector<double>(a.size(), 1.0));
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            double moved[3];
            applyRotx(t.data(), b[i], moved);
            const double d2 = squared(moved, a[i]);
            // One centre outside its radius rejects the whole candidate, with status 0 because a
            // misfit is no error; a distance equal to the radius passes.
            if (std::sqrt(d2) > record->centres[i].radius) return 0;
            sum += d2;
        }
        PharmMatch match;
        match.score = 1.0;
        // This is the plain sum of squared distances, neither averaged nor rooted.
        match.deviation = sum;
        match.matchedCount = record->nCentres;
        match.consistentCount = record->nCentres;
        matchTransformOf(t, match.transform.data());
        match.map.assign(static_cast<size_t>(record->nEntries), -1);
        // Slots follow the order of the template centres, not their entry numbers: with 3 centres
        // and 5 entries, slots 3 and 4 stay -1.
        for (size_t i = 0; i < a.size(); ++i) match.map[i] = centres[record->centres[i].entry].group;
        const size_t list = static_cast<size_t>(match.matchedCount);
        // Lists are indexed by the number of matched centres, so nCentres + 1 of them are needed.
        if (list >= record->matches.size()) return 1;
        record->matches[list].push_back(std::move(match));
        record->bestCount = record->nCentres;
        *matchCount = 1;
    } catch (...) {
        return 1;
    }
    return 0;
}
