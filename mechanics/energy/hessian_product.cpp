// Hessian-vector product over the reduced coordinates from the sparse block store.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/geometry/vector_clones.h"
#include "mechanics/molecule/mm_flags.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;

namespace zq::energy {

namespace {

// Direction of an atom's own coordinate; null for atoms that carry none (classes 0, 6, 8) and, on the row
// side, for rigid-group atoms, which have no coordinate of their own to read.
const double* atomVector(const MmForceField& ff, bool red, int n, const double* d, int k, int32_t* cls) {
    if (!red) {
        *cls = 1;
        return 3 * k + 2 < n ? d + 3 * k : nullptr;
    }
    *cls = ff.atomCoordClass[3 * static_cast<size_t>(k)];
    if (*cls != 1 && *cls != 2 && *cls != 5) return nullptr;
    const int idx = ff.atomCoordClass[3 * static_cast<size_t>(k) + 2];
    return idx >= 0 && 3 * idx + 2 < n ? d + 3 * idx : nullptr;
}

// out += B v (transposed: out += B^T v); B row-major.
inline void mulAdd(const double b[9], const double* v, double* out, bool transposed) {
    if (!v) return;
    if (transposed) {
        out[0] += b[0] * v[0] + b[3] * v[1] + b[6] * v[2];
        out[1] += b[1] * v[0] + b[4] * v[1] + b[7] * v[2];
        out[2] += b[2] * v[0] + b[5] * v[1] + b[8] * v[2];
    } else {
        out[0] += b[0] * v[0] + b[1] * v[1] + b[2] * v[2];
        out[1] += b[3] * v[0] + b[4] * v[1] + b[5] * v[2];
        out[2] += b[6] * v[0] + b[7] * v[1] + b[8] * v[2];
    }
}

// Four doubles as one value (GCC and Clang vector extension).
typedef double Lanes4 __attribute__((vector_size(32)));

// A row whose partners are the consecutive atoms j0 .. j0 + a - 1 (directions v, in atom order): its block
// rows x, y, z run over 3a values each. Adds B^T u to the partners' sums (w, when u is given) and each
// block's three row products with v, (x0 v0 + x1 v1) + x2 v2 and so on, to the row's sums s block by block in
// stored order. Four blocks at a time the rows' products with v are turned into columns (x_c v_c, y_c v_c,
// z_c v_c, 0), so that one vector holds the three sums and every lane does the same operations in the same
// order as the one-block form. Inlined into its one caller's clones.
__attribute__((always_inline)) inline void runProducts(int a, const double* __restrict rx,
                                                       const double* __restrict ry, const double* __restrict rz,
                                                       const double* u, const double* __restrict v,
                                                       double* __restrict w, double (&s)[3]) {
    const double u0 = u ? u[0] : 0.0, u1 = u ? u[1] : 0.0, u2 = u ? u[2] : 0.0;
    Lanes4 sum = {s[0], s[1], s[2], 0.0};
    const Lanes4 zero = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (; k + 3 < a; k += 4) {
        Lanes4 col[12];
        for (int h = 0; h < 3; ++h) {
            Lanes4 x, y, z;
            std::memcpy(&x, rx + 3 * k + 4 * h, sizeof x);
            std::memcpy(&y, ry + 3 * k + 4 * h, sizeof y);
            std::memcpy(&z, rz + 3 * k + 4 * h, sizeof z);
            if (u) {  // the partners' sums from the same rows
                Lanes4 wv;
                std::memcpy(&wv, w + 3 * k + 4 * h, sizeof wv);
                wv += x * u0 + y * u1 + z * u2;
                std::memcpy(w + 3 * k + 4 * h, &wv, sizeof wv);
            }
            // The products before the turn: lane c of x * vh is x_c v_c, as the column form multiplies it.
            Lanes4 vh;
            std::memcpy(&vh, v + 3 * k + 4 * h, sizeof vh);
            x *= vh;
            y *= vh;
            z *= vh;
            const Lanes4 xy02 = __builtin_shufflevector(x, y, 0, 4, 2, 6);
            const Lanes4 xy13 = __builtin_shufflevector(x, y, 1, 5, 3, 7);
            const Lanes4 z02 = __builtin_shufflevector(z, zero, 0, 4, 2, 6);
            const Lanes4 z13 = __builtin_shufflevector(z, zero, 1, 5, 3, 7);
            col[4 * h] = __builtin_shufflevector(xy02, z02, 0, 1, 4, 5);
            col[4 * h + 1] = __builtin_shufflevector(xy13, z13, 0, 1, 4, 5);
            col[4 * h + 2] = __builtin_shufflevector(xy02, z02, 2, 3, 6, 7);
            col[4 * h + 3] = __builtin_shufflevector(xy13, z13, 2, 3, 6, 7);
        }
        for (int b = 0; b < 4; ++b) sum += col[3 * b] + col[3 * b + 1] + col[3 * b + 2];
    }
    if (u)
        for (int c = 3 * k; c < 3 * a; ++c) w[c] += rx[c] * u0 + ry[c] * u1 + rz[c] * u2;
    double s0 = sum[0], s1 = sum[1], s2 = sum[2];
    for (; k < a; ++k) {
        const double* x = rx + 3 * k;
        const double* y = ry + 3 * k;
        const double* z = rz + 3 * k;
        const double* vk = v + 3 * k;
        s0 += x[0] * vk[0] + x[1] * vk[1] + x[2] * vk[2];
        s1 += y[0] * vk[0] + y[1] * vk[1] + y[2] * vk[2];
        s2 += z[0] * vk[0] + z[1] * vk[1] + z[2] * vk[2];
    }
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
}

// The rows of the stored blocks (no non-bonded method): work += H d, each block read once and applied both
// ways, atom i's direction at d + dirAt[i] (none when negative; dirs holds them in atom order when allDirs).
// False, with work partly summed, when a row is not in the stored layout.
ZQ_VECTOR_CLONES bool storedRowProducts(const MmForceField& ff, int nAtoms, const double* d, const double* dirs,
                                        const int32_t* dirAt, bool allDirs, double* work, int* blocksOut) {
    const double* vals = ff.pcgValues.data();
    // The whole diagonal block as fullHessianDiagonal adds it up: stored, mid and first far level.
    const double* mid = ff.hessMidDiag.data();
    const double* far = ff.hessFarDiag.data();
    const size_t midSize = ff.hessMidDiag.size(), farSize = ff.hessFarDiag.size();
    int blocks = 0;
    bool fast = true;
    for (int i = 0; i < nAtoms && fast; ++i) {
        const double* u = dirAt[i] >= 0 ? d + dirAt[i] : nullptr;
        const int32_t s0 = ff.pcgValueStart[i];
        const size_t at = 6 * static_cast<size_t>(i);
        const int32_t start = ff.pcgRowStart[i], a = ff.pcgRowCount[i];
        const int32_t y = hessRowYStart(s0, a), z = hessRowZStart(s0, a);
        double diag[6] = {vals[s0], vals[s0 + 1], vals[s0 + 2], vals[y], vals[y + 1], vals[z]};
        if (midSize >= at + 6)
            for (int k = 0; k < 6; ++k) diag[k] += mid[at + k];
        if (farSize >= at + 6)
            for (int k = 0; k < 6; ++k) diag[k] += far[at + k];
        double s[3] = {0.0, 0.0, 0.0};
        if (u) {
            s[0] = diag[0] * u[0] + diag[1] * u[1] + diag[2] * u[2];
            s[1] = diag[1] * u[0] + diag[3] * u[1] + diag[4] * u[2];
            s[2] = diag[2] * u[0] + diag[4] * u[1] + diag[5] * u[2];
        }
        const int32_t* cols = ff.pcgColumn.data() + start + 1;
        // The store's columns ascend in each row, so its partners are consecutive when the first and the
        // last are a - 1 apart.
        const bool run =
            allDirs && a > 0 && cols[0] > i && cols[a - 1] < nAtoms && cols[a - 1] - cols[0] == a - 1;
        if (run) {
            const int j0 = cols[0];
            runProducts(a, vals + s0 + 3, vals + s0 + 3 * a + 5, vals + s0 + 6 * a + 6, u,
                        dirs + 3 * static_cast<size_t>(j0), work + 3 * static_cast<size_t>(j0), s);
            blocks += a;
            for (int k = 0; k < 3; ++k) work[3 * i + k] += s[k];
            continue;
        }
        for (int32_t k = 1; k <= a; ++k) {
            const int j = ff.pcgColumn[start + k];
            if (j <= i || j >= nAtoms) {  // not the stored layout: left to the general loop
                fast = false;
                break;
            }
            ++blocks;
            const double* rx = vals + s0 + 3 * k;
            const double* ry = vals + s0 + 3 * a + 3 * k + 2;
            const double* rz = vals + s0 + 6 * a + 3 * k + 3;
            if (u) {
                double* wj = work + 3 * static_cast<size_t>(j);
                wj[0] += rx[0] * u[0] + ry[0] * u[1] + rz[0] * u[2];
                wj[1] += rx[1] * u[0] + ry[1] * u[1] + rz[1] * u[2];
                wj[2] += rx[2] * u[0] + ry[2] * u[1] + rz[2] * u[2];
            }
            if (dirAt[j] >= 0) {
                const double* v = d + dirAt[j];
                s[0] += rx[0] * v[0] + rx[1] * v[1] + rx[2] * v[2];
                s[1] += ry[0] * v[0] + ry[1] * v[1] + ry[2] * v[2];
                s[2] += rz[0] * v[0] + rz[1] * v[1] + rz[2] * v[2];
            }
        }
        for (int k = 0; k < 3; ++k) work[3 * i + k] += s[k];
    }
    *blocksOut = blocks;
    return fast;
}

}  // namespace

void calcHD(int n, const double* d, double* result, MmForceField* ff) {
    if (!ff || !d || !result || n <= 0 || !hasHessianStore(*ff)) return;
    const int nAtoms = ff->nAtoms;
    const bool red = ff->nReduced > 0 && ff->coordClass.size() >= 3 * static_cast<size_t>(n / 3) &&
                     ff->atomCoordClass.size() >= 3 * static_cast<size_t>(nAtoms);
    const bool weighting = !(ff->molFlags & kMmNoSymmetry) && ff->nSymUnique != nAtoms && ff->nSymOps >= 2;
    const bool nb = (ff->molFlags2 & kFfNbMethodMask) != 0;
    // The accumulator lives in the record so the minimiser's inner loop allocates nothing; it is made here
    // only when the pattern build did not.
    if (ff->hdWork.size() < 3 * static_cast<size_t>(nAtoms))
        ff->hdWork.assign(3 * static_cast<size_t>(nAtoms), 0.0);
    double* work = ff->hdWork.data();
    std::fill(work, work + 3 * static_cast<size_t>(nAtoms), 0.0);
    int blocks = 0;

    // Without a non-bonded method every pair block is a plain stored one, read once from its fixed place in
    // the lower atom's row and applied both ways, with each atom's direction looked up once. Atoms of
    // classes the product cannot handle send the call to the general loop below, which reports them.
    bool fast = !nb;
    thread_local std::vector<int32_t> dirAt;
    bool allDirs = true, inOrder = true;  // every atom has a direction; atom k's is d + 3 k
    if (fast) {
        dirAt.resize(static_cast<size_t>(nAtoms));
        for (int k = 0; k < nAtoms && fast; ++k) {
            int32_t cls = 0;
            const double* v = atomVector(*ff, red, n, d, k, &cls);
            if (red && cls != 0 && cls != 1 && cls != 2 && cls != 5 && cls != 6 && cls != 8) fast = false;
            dirAt[k] = v ? static_cast<int32_t>(v - d) : -1;
            allDirs = allDirs && v;
            inOrder = inOrder && dirAt[k] == 3 * k;
        }
    }
    if (fast) {
        // When every atom has a direction, they are gathered in atom order (unless d holds them so), so that
        // a row of consecutive partners reads theirs as one run.
        thread_local std::vector<double> atomDirs;
        const double* dirs = d;
        if (allDirs && !inOrder) {
            atomDirs.resize(3 * static_cast<size_t>(nAtoms));
            for (int k = 0; k < nAtoms; ++k)
                for (int c = 0; c < 3; ++c) atomDirs[3 * static_cast<size_t>(k) + c] = d[dirAt[k] + c];
            dirs = atomDirs.data();
        }
        fast = storedRowProducts(*ff, nAtoms, d, dirs, dirAt.data(), allDirs, work, &blocks);
        if (!fast) {
            std::fill(work, work + 3 * static_cast<size_t>(nAtoms), 0.0);
            blocks = 0;
        }
    }

    for (int i = 0; i < nAtoms && !fast; ++i) {
        int32_t clsI = 0;
        const double* u = atomVector(*ff, red, n, d, i, &clsI);
        double s[3] = {0.0, 0.0, 0.0};
        double diag[6];
        fullHessianDiagonal(*ff, i, diag);
        if (u) {
            const double full[9] = {diag[0], diag[1], diag[2], diag[1], diag[3],
                                    diag[4], diag[2], diag[4], diag[5]};
            mulAdd(full, u, s, false);
        }
        for (int32_t e = ff->pcgRowStart[i] + 1; e <= ff->pcgRowStart[i] + ff->pcgRowCount[i]; ++e) {
            const int j = ff->pcgColumn[e];
            int32_t clsJ = 0;
            const double* v = atomVector(*ff, red, n, d, j, &clsJ);
            if (red && clsJ != 0 && clsJ != 1 && clsJ != 2 && clsJ != 5 && clsJ != 6 && clsJ != 8) {
                printMsg("WARNING: can't do groups(2)%d\n", clsJ);
                continue;
            }
            ++blocks;
            // With a non-bonded method the group levels of a same-group pair ride on the pattern block.
            double b[9];
            if (nb)
                patternHessianBlock(*ff, i, j, b);
            else if (j > i) {
                // Row i holds the pair as its partner k: the block rows sit at fixed offsets.
                const int32_t k = e - ff->pcgRowStart[i], a = ff->pcgRowCount[i], s0 = ff->pcgValueStart[i];
                const double* vals = ff->pcgValues.data();
                const double* rx = vals + s0 + 3 * k;
                const double* ry = vals + s0 + 3 * a + 3 * k + 2;
                const double* rz = vals + s0 + 6 * a + 3 * k + 3;
                for (int c = 0; c < 3; ++c) {
                    b[c] = rx[c];
                    b[3 + c] = ry[c];
                    b[6 + c] = rz[c];
                }
            } else {
                HessBlockPos pos;
                findHessianBlock(*ff, i, j, &pos);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) b[3 * r + c] = ff->pcgValues[pos.at(r, c)];
            }
            mulAdd(b, u, work + 3 * static_cast<size_t>(j), true);
            mulAdd(b, v, s, false);
        }
        for (int k = 0; k < 3; ++k) work[3 * i + k] += s[k];
    }

    // Near-group blocks of the cell method: each block once, rows = axes of the lower group's atom.
    if (nb && !ff->nearGroupBlocks.empty() &&
        ff->nearGroupRowStart.size() > static_cast<size_t>(ff->nearGroupRows)) {
        for (int row = 0; row < ff->nearGroupRows; ++row) {
            const int g1 = ff->nearGroupOwner[row];
            for (int32_t p = ff->nearGroupRowStart[row]; p < ff->nearGroupRowStart[row + 1]; ++p) {
                if (ff->nearGroupOff[p]) continue;
                const int g2 = ff->nearGroupPartner[p];
                size_t blk = static_cast<size_t>(ff->nearGroupBlock[p]);
                for (int a = ff->groupFirstAtom[g1]; a <= ff->groupLastAtom[g1]; ++a) {
                    for (int b = ff->groupFirstAtom[g2]; b <= ff->groupLastAtom[g2]; ++b, ++blk) {
                        if (9 * blk + 9 > ff->nearGroupBlocks.size()) break;
                        ++blocks;
                        int32_t ca = 0, cb = 0;
                        const double* ua = atomVector(*ff, red, n, d, a, &ca);
                        const double* ub = atomVector(*ff, red, n, d, b, &cb);
                        const double* B = &ff->nearGroupBlocks[9 * blk];
                        if (g1 < g2) {
                            mulAdd(B, ub, work + 3 * static_cast<size_t>(a), false);
                            mulAdd(B, ua, work + 3 * static_cast<size_t>(b), true);
                        } else {
                            mulAdd(B, ua, work + 3 * static_cast<size_t>(b), false);
                            mulAdd(B, ub, work + 3 * static_cast<size_t>(a), true);
                        }
                    }
                }
            }
        }
    }

    // Map back onto the coordinates.
    const int entries = n / 3;
    for (int e = 0; e < entries; ++e) {
        if (!red) {
            if (e >= nAtoms) break;
            std::copy(work + 3 * e, work + 3 * e + 3, result + 3 * e);
            continue;
        }
        const int kind = ff->coordClass[3 * static_cast<size_t>(e)];
        const int atom = ff->coordClass[3 * static_cast<size_t>(e) + 1];
        if (kind <= 0 || kind == 5) {
            if (atom < 0 || atom >= nAtoms) continue;
            double mult = 1.0;
            if (weighting && static_cast<size_t>(e) < ff->symMultiplicity.size() &&
                ff->symMultiplicity[e] > 1.0)
                mult = ff->symMultiplicity[e];
            for (int k = 0; k < 3; ++k) result[3 * e + k] = work[3 * atom + k] * mult;
        } else if (kind == 3 || kind == 4) {
            printMsg("DEBUG: rigid groups not yet implemented in calc of HD\n");
        } else if (kind != 8) {
            printMsg("WARNING: unknown atom coordinate class (calcHD: %d '%s')\n", kind,
                     atomLabelOf(*ff, atom).c_str());
        }
    }
    ff->dhdSize = blocks + nAtoms;
}

double enclosingSphereRadius(const int* n, const double* coords, const int* atom, const double* radii,
                             double* result) {
    if (!n || !coords || !atom || !radii || !result || *atom < 1 || *atom > *n) return 0.0;
    const int i = *atom - 1;
    double r = radii[i];
    for (int j = 0; j < *n; ++j) {
        const double dx = coords[3 * j] - coords[3 * i], dy = coords[3 * j + 1] - coords[3 * i + 1],
                     dz = coords[3 * j + 2] - coords[3 * i + 2];
        r = std::max(r, std::sqrt(dx * dx + dy * dy + dz * dz) + radii[j]);
    }
    *result = r;
    return r;
}

}  // namespace zq::energy
