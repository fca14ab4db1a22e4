// Iso-surfaces of cube grids: cells polygonised face by face, with welded vertices and gradient normals.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/results/graphics.h"

namespace {

// Cell corner n sits at grid offset (n >> 2 & 1, n >> 1 & 1, n & 1).
int cornerOffset(int corner, int dim) { return corner >> (2 - dim) & 1; }

// The cell edge between two corners that differ in one bit; edges are numbered by direction and the two
// remaining offsets.
struct Edge {
    // `from` is the end with the direction's bit clear and `to` the end with it set, so `from` is
    // also the lower grid point. vertexOn builds its key from that end.
    int from, to, dim;
};

// Edges 0 to 3 run along i, 4 to 7 along j and 8 to 11 along k. For d = 1 the bit is 1 << 1 = 2,
// so corner 4 gives the edge {4, 6, 1}, number 6.
std::array<Edge, 12> makeEdges() {
    std::array<Edge, 12> edges{};
    int n = 0;
    for (int d = 0; d < 3; ++d)
        for (int from = 0; from < 8; ++from)
            if (!cornerOffset(from, d)) edges[n++] = {from, from | 1 << (2 - d), d};
    return edges;
}

// Accepts the corners in either order and gives -1 when they are not neighbours. cell passes
// consecutive corners of a face, which differ in one bit, and therefore indexes with the result
// unchecked.
int edgeBetween(const std::array<Edge, 12>& edges, int a, int b) {
    for (int e = 0; e < 12; ++e)
        if ((edges[e].from == a && edges[e].to == b) || (edges[e].from == b && edges[e].to == a)) return e;
    return -1;
}

// A face's four corners in cyclic order.
std::array<std::array<int, 4>, 6> makeFaces() {
    std::array<std::array<int, 4>, 6> faces{};
    int n = 0;
    for (int d = 0; d < 3; ++d) {
        // u and v are the two directions that span the face, in rising order.
        const int u = d == 0 ? 1 : 0, v = d == 2 ? 1 : 2;
        for (int side = 0; side < 2; ++side) {
            const int uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            // For d = 0 and side 1 this gives the corners 4, 6, 7, 5. Consecutive ones must differ
            // in one bit, the last and the first too, or edgeBetween finds no edge for them.
            for (int q = 0; q < 4; ++q)
                faces[n][q] = side << (2 - d) | uv[q][0] << (2 - u) | uv[q][1] << (2 - v);
            ++n;
        }
    }
    return faces;
}

struct Matrix3 {
    double m[3][3];
};

// The inverse transpose of the axes' matrix (axes as columns): turns grid gradients into real ones.
Matrix3 inverseTranspose(const std::array<Vec3, 3>& axis, double& det) {
    const double a[3][3] = {{axis[0][0], axis[1][0], axis[2][0]},
                            {axis[0][1], axis[1][1], axis[2][1]},
                            {axis[0][2], axis[1][2], axis[2][2]}};
    // The sign of the determinant is the handedness of the axes, which the constructor keeps as
    // flip_.
    det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
          a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    Matrix3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the other rows and columns cyclically puts the cofactor's sign into the order
            // of the factors, so no separate (-1)^(i+j) is needed.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            // cofactor(i, j) / det is inverse(j, i), so the transpose's (i, j)
            r.m[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
    return r;
}

class Polygoniser {
public:
    // With `negate` the sampled values change sign while iso stays, so the surface found encloses
    // the points whose grid value is below -iso. The grid is kept by reference and must outlive
    // the object.
    Polygoniser(const CubeGrid& grid, double iso, bool negate)
        : g_(grid), iso_(iso), sign_(negate ? -1.0 : 1.0), edges_(makeEdges()), faces_(makeFaces()) {
        double det;
        toReal_ = inverseTranspose(grid.axis, det);
        flip_ = det < 0;  // a left-handed grid turns the orientation around
    }

    IsoMesh Run() {
        // A direction with n points has n - 1 cells, so a grid with a single point in some
        // direction gives an empty mesh.
        for (int i = 0; i + 1 < g_.count[0]; ++i)
            for (int j = 0; j + 1 < g_.count[1]; ++j)
                for (int k = 0; k + 1 < g_.count[2]; ++k) cell(i, j, k);
        // The mesh is moved out while the weld table keeps its old indices, so an object is good
        // for one run.
        return std::move(mesh_);
    }

private:
    double value(int i, int j, int k) const { return sign_ * g_.At(i, j, k); }

    // Grid-space gradient by central differences (one-sided at the border).
    Vec3 gridGradient(int i, int j, int k) const {
        const int p[3] = {i, j, k};
        Vec3 grad{};
        for (int d = 0; d < 3; ++d) {
            int lo[3] = {i, j, k}, hi[3] = {i, j, k};
            if (p[d] > 0) --lo[d];
            if (p[d] + 1 < g_.count[d]) ++hi[d];
            // A direction with a single point has no neighbour on either side; its component stays
            // 0 instead of becoming 0 / 0.
            if (hi[d] == lo[d]) continue;
            // The divisor is 2 between two neighbours and 1 at a border, where one of the two
            // points is the grid point itself.
            grad[d] = (value(hi[0], hi[1], hi[2]) - value(lo[0], lo[1], lo[2])) / (hi[d] - lo[d]);
        }
        return grad;
    }

    // Gives the mesh index of the surface point on a cell edge and creates it on the first
    // request. Later requests from neighbouring cells get the same index, which is what closes the
    // mesh between cells.
    int vertexOn(int i, int j, int k, const Edge& e) {
        const int a[3] = {i + cornerOffset(e.from, 0), j + cornerOffset(e.from, 1), k + cornerOffset(e.from, 2)};
        // An edge is named by its lower grid point and its direction. Cells that share it come to
        // the same key although its number differs within them.
        const size_t key = g_.Index(a[0], a[1], a[2]) * 3 + e.dim;
        auto found = welded_.find(key);
        if (found != welded_.end()) return found->second;
        int b[3] = {a[0], a[1], a[2]};
        ++b[e.dim];
        const double fa = value(a[0], a[1], a[2]), fb = value(b[0], b[1], b[2]);
        // With fa = 1, fb = 3 and iso = 1.5, t is 0.25, a quarter of the way from a to b. The test
        // for equal values keeps the division away from 0.
        const double t = fb == fa ? 0.5 : (iso_ - fa) / (fb - fa);
        double gp[3] = {double(a[0]), double(a[1]), double(a[2])};
        gp[e.dim] += t;
        const Vec3 ga = gridGradient(a[0], a[1], a[2]), gb = gridGradient(b[0], b[1], b[2]);
        Vec3 n{};
        // The two end gradients are blended with the same t as the position, then taken to real
        // space. Subtracting makes the normal point to lower values, out of the enclosed region,
        // as emitPolygon winds the triangles.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) n[r] -= toReal_.m[r][c] * ((1 - t) * ga[c] + t * gb[c]);
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Where the gradient vanishes the normal stays (0, 0, 0) rather than being divided by
        // zero.
        if (len > 0)
            for (double& x : n) x /= len;
        mesh_.vertices.push_back(g_.Point(gp[0], gp[1], gp[2]));
        mesh_.normals.push_back(n);
        // Vertices, normals and gridPos_ grow together, so that one id is valid in all three.
        gridPos_.push_back({gp[0], gp[1], gp[2]});
        const int id = static_cast<int>(mesh_.vertices.size()) - 1;
        welded_.emplace(key, id);
        return id;
    }

    void cell(int i, int j, int k) {
        double f[8];
        int insideCount = 0;
        for (int c = 0; c < 8; ++c) {
            f[c] = value(i + cornerOffset(c, 0), j + cornerOffset(c, 1), k + cornerOffset(c, 2));
            // A value equal to iso counts as outside. The crossing tests on the faces use the same
            // strict comparison, so both agree on which edges are cut.
            insideCount += f[c] > iso_;
        }
        if (insideCount == 0 || insideCount == 8) return;
        // Segments on each face between the crossed edges; an edge crossed by the surface has exactly two.
        int link[12][2];
        // links[e] says how many entries of link[e] are filled. link itself starts uninitialised
        // and is read just for edges whose count is 2.
        int links[12] = {0};
        auto connect = [&](int a, int b) {
            link[a][links[a]++] = b;
            link[b][links[b]++] = a;
        };
        // A cell edge borders two faces, and each face where it is crossed adds one link to it.
        // That is why the segments join into closed loops.
        for (const auto& q : faces_) {
            int e[4], crossed[4], n = 0;
            for (int s = 0; s < 4; ++s) {
                e[s] = edgeBetween(edges_, q[s], q[(s + 1) % 4]);
                if ((f[q[s]] > iso_) != (f[q[(s + 1) % 4]] > iso_)) crossed[n++] = e[s];
            }
            if (n == 2) {
                connect(crossed[0], crossed[1]);
            } else if (n == 4) {
                // The bilinear face's saddle decides whether the inside corners meet across the face; the
                // neighbouring cell sees the same face and decides alike.
                const double den = f[q[0]] + f[q[2]] - f[q[1]] - f[q[3]];
                // Take corner values 3, 0, 3, 0 around the face. The saddle is (9 - 0) / 6 = 1.5.
                // At iso 1 the two high corners are joined and corners 1 and 3 are cut off; at iso
                // 2 the high corners themselves are cut off.
                const double saddle = den != 0 ? (f[q[0]] * f[q[2]] - f[q[1]] * f[q[3]]) / den
                                               : 0.25 * (f[q[0]] + f[q[1]] + f[q[2]] + f[q[3]]);
                const bool evenInside = f[q[0]] > iso_;
                const bool cutEven = (saddle > iso_) != evenInside;  // cut off corners 0 and 2
                if (cutEven) connect(e[3], e[0]), connect(e[1], e[2]);
                else connect(e[0], e[1]), connect(e[2], e[3]);
            }
        }
        bool used[12] = {false};
        // A cell can hold several separate loops. The walk marks its edges as used, and the scan
        // goes on to find the next loop.
        for (int start = 0; start < 12; ++start) {
            if (links[start] != 2 || used[start]) continue;
            std::vector<int> loop;
            int prev = -1, at = start;
            while (!used[at]) {
                used[at] = true;
                loop.push_back(vertexOn(i, j, k, edges_[at]));
                // Leaves an edge by the link it was not entered from. At the start prev is -1, so
                // the first link is taken, and the walk ends when it is back at the start.
                const int next = link[at][0] != prev ? link[at][0] : link[at][1];
                prev = at, at = next;
            }
            emitPolygon(loop, f, {double(i), double(j), double(k)});
        }
    }

    // Orients a loop so that its normal points to lower values (by the trilinear gradient at its centroid)
    // and fans it into triangles.
    void emitPolygon(std::vector<int>& loop, const double f[8], const Vec3& cellCorner) {
        if (loop.size() < 3) return;
        Vec3 normal{}, centre{};
        for (size_t a = 0; a < loop.size(); ++a) {
            // Newell's sum over the loop's sides gives twice the area vector, which also works for
            // a loop that is not flat. It is taken in grid coordinates, like the gradient it is
            // compared with.
            const Vec3& p = gridPos_[loop[a]];
            const Vec3& q = gridPos_[loop[(a + 1) % loop.size()]];
            normal[0] += (p[1] - q[1]) * (p[2] + q[2]);
            normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
            normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
            // The centroid is relative to the cell's corner, so its components lie between 0 and 1
            // and serve directly as trilinear weights.
            for (int c = 0; c < 3; ++c) centre[c] += (p[c] - cellCorner[c]) / loop.size();
        }
        Vec3 grad{};
        for (int c = 0; c < 8; ++c)
            for (int d = 0; d < 3; ++d) {
                // The trilinear weight of a corner, differentiated along d: the factor for d
                // becomes +1 or -1 and the other two factors stay.
                double w = cornerOffset(c, d) ? 1 : -1;
                for (int o = 0; o < 3; ++o)
                    if (o != d) w *= cornerOffset(c, o) ? centre[o] : 1 - centre[o];
                grad[d] += w * f[c];
            }
        const bool upHill = normal[0] * grad[0] + normal[1] * grad[1] + normal[2] * grad[2] > 0;
        // On a right-handed grid a loop that faces uphill is reversed. Left-handed axes mirror the
        // winding on the way to real space, so there the loops facing downhill are reversed
        // instead.
        if (upHill != flip_) std::reverse(loop.begin(), loop.end());
        // A loop of n vertices gives n - 2 triangles that share loop[0]; five vertices give three.
        for (size_t a = 1; a + 1 < loop.size(); ++a) mesh_.triangles.push_back({loop[0], loop[a], loop[a + 1]});
    }

    const CubeGrid& g_;
    double iso_, sign_;
    std::array<Edge, 12> edges_;
    std::array<std::array<int, 4>, 6> faces_;
    Matrix3 toReal_{};
    bool flip_ = false;
    IsoMesh mesh_;
    std::vector<Vec3> gridPos_;  // each vertex's grid coordinates (orientation only)
    std::unordered_map<size_t, int> welded_;
};

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

}  // namespace

IsoMesh MarchingCubes(const CubeGrid& grid, double iso, bool negate) {
    // A grid whose values do not match its counts gives an empty mesh, since its points could not
    // all be looked up. The first count is widened so that the product is formed in size_t, not
    // int.
    if (grid.values.size() != static_cast<size_t>(grid.count[0]) * grid.count[1] * grid.count[2]) return {};
    return Polygoniser(grid, iso, negate).Run();
}

double MeshArea(const IsoMesh& mesh) {
    double area = 0;
    for (const auto& t : mesh.triangles) {
        const Vec3 n = cross(minus(mesh.vertices[t[1]], mesh.vertices[t[0]]), minus(mesh.vertices[t[2]], mesh.vertices[t[0]]));
        area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
    return area;
}

// Adds the signed volumes of the tetrahedra from `about` to the triangles. For a closed mesh the
// result does not depend on `about`, apart from rounding, and outward winding makes it positive.
double MeshVolume(const IsoMesh& mesh, const Vec3& about) {
    double volume = 0;
    for (const auto& t : mesh.triangles) {
        const Vec3 a = minus(mesh.vertices[t[0]], about), b = minus(mesh.vertices[t[1]], about),
                   c = minus(mesh.vertices[t[2]], about);
        const Vec3 bc = cross(b, c);
        volume += (a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / 6.0;
    }
    return volume;
}
