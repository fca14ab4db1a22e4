// Gaussian cube files: the grids the graphics engine answers orbital and potential-map jobs with.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/results/archive_text.h"
#include "core/results/graphics.h"

namespace {

constexpr size_t kPieceBytes = size_t(1) << 20;  // read from a file at a time
constexpr size_t kTokenBytes = 64;               // longer than any number a cube holds
// The most bytes a cube can take beyond its grid: generous per value (Gaussian writes 13, we 15) and per
// atom line, so that a file far larger than its header says is refused before its values are read.
constexpr size_t kMaxBytesPerValue = 80;
constexpr size_t kMaxBytesPerAtom = 400;
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// Whitespace-separated numbers over the bytes of a cube, all in memory or read from a file a piece at a
// time (so a large file never sits in memory whole); every read is bounded by the end.
class CubeCursor {
public:
    CubeCursor(const char* p, size_t size) : p_(p), end_(p + size) {}
    CubeCursor(int fd, size_t size) : fd_(fd), unread_(size), buffer_(kPieceBytes + kTokenBytes, '\0') {
        p_ = end_ = buffer_.data();
    }
    // The rest of the current line skipped (the two comment lines).
    bool SkipLine() {
        for (;;) {
            while (p_ < end_ && *p_ != '\n') ++p_;
            if (p_ < end_) break;
            if (!refill()) return false;
        }
        ++p_;
        return true;
    }
    bool Number(double& v) {
        skipBlanks();
        if (static_cast<size_t>(end_ - p_) < kTokenBytes) refill();
        char buf[kTokenBytes];
        size_t n = 0;
        while (p_ < end_ && !isBlank(*p_) && n < sizeof buf - 1) buf[n++] = *p_++;
        if (n == 0 || (p_ < end_ && !isBlank(*p_))) return false;
        buf[n] = 0;
        char* stop = nullptr;
        errno = 0;
        v = std::strtod(buf, &stop);
        return stop == buf + n && std::isfinite(v);
    }
    bool Integer(long& v, long lo, long hi) {
        double d;
        if (!Number(d) || d != std::floor(d) || d < lo || d > hi) return false;
        v = static_cast<long>(d);
        return true;
    }
    size_t Left() const { return static_cast<size_t>(end_ - p_) + unread_; }
    bool AtEnd() {
        skipBlanks();
        return p_ == end_;
    }
    bool ReadFailed() const { return failed_; }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
    void skipBlanks() {
        for (;;) {
            while (p_ < end_ && isBlank(*p_)) ++p_;
            if (p_ < end_ || !refill()) return;
        }
    }
    // Keeps the bytes not yet taken and reads the next piece of the file behind them; false at its end.
    bool refill() {
        if (fd_ < 0 || unread_ == 0) return false;
        const size_t kept = static_cast<size_t>(end_ - p_);  // at most kTokenBytes: refills come before that
        std::memmove(&buffer_[0], p_, kept);
        size_t got = 0;
        const size_t want = std::min(unread_, kPieceBytes);
        while (got < want) {
            const ssize_t n = ::read(fd_, &buffer_[kept + got], want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = n < 0;
                unread_ = 0;  // a file that shrank or failed ends here
                break;
            }
            got += static_cast<size_t>(n);
        }
        if (unread_ > 0) unread_ -= got;
        p_ = buffer_.data();
        end_ = p_ + kept + got;
        return got > 0;
    }
    const char* p_;
    const char* end_;
    int fd_ = -1;
    size_t unread_ = 0;
    bool failed_ = false;
    std::string buffer_;
};

bool refuse(CMsgStack& msgs, const std::string& name, const std::string& why) {
    msgs.Push(kLevelError, Format("The cube file \"%s\" cannot be read: %s.", name.c_str(), why.c_str()), __FILE__,
              __LINE__);
    return false;
}

bool readCube(CubeCursor& in, const std::string& name, CubeGrid& grid, CMsgStack& msgs);

}  // namespace

Vec3 CubeGrid::Point(double i, double j, double k) const {
    Vec3 p;
    for (int c = 0; c < 3; ++c) p[c] = origin[c] + i * axis[0][c] + j * axis[1][c] + k * axis[2][c];
    return p;
}

bool CubeGrid::Interpolate(const Vec3& p, double& value) const {
    // Grid coordinates: solve axis^T * g = p - origin (Cramer's rule; the axes were checked independent).
    const Vec3 d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    auto det = [](const Vec3& a, const Vec3& b, const Vec3& c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    const double D = det(axis[0], axis[1], axis[2]);
    if (D == 0) return false;
    const double g[3] = {det(d, axis[1], axis[2]) / D, det(axis[0], d, axis[2]) / D, det(axis[0], axis[1], d) / D};
    int i0[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        if (count[c] < 2 || !(g[c] >= 0) || g[c] > count[c] - 1) return false;
        i0[c] = std::min(static_cast<int>(g[c]), count[c] - 2);
        f[c] = g[c] - i0[c];
    }
    value = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const int a = corner >> 2 & 1, b = corner >> 1 & 1, e = corner & 1;
        const double w = (a ? f[0] : 1 - f[0]) * (b ? f[1] : 1 - f[1]) * (e ? f[2] : 1 - f[2]);
        value += w * At(i0[0] + a, i0[1] + b, i0[2] + e);
    }
    return true;
}

bool ReadCube(const char* bytes, size_t size, const std::string& name, CubeGrid& grid, CMsgStack& msgs) {
    CubeCursor in(bytes, size);
    return readCube(in, name, grid, msgs);
}

bool ReadCubeFile(const std::string& path, CubeGrid& grid, CMsgStack& msgs) {
    // Never through a link, and without blocking on a FIFO before the regular-file check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(msgs, path, errno == ELOOP ? "it is a link, and links are not followed" : std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(msgs, path, "it is not a regular file");
    CubeCursor in(fd, static_cast<size_t>(st.st_size));
    CubeGrid read;
    CMsgStack local;
    const bool ok = readCube(in, path, read, local);
    if (in.ReadFailed()) return refuse(msgs, path, std::strerror(EIO));
    msgs.Copy(local);
    if (ok) grid = std::move(read);
    return ok;
}

namespace {

bool readCube(CubeCursor& in, const std::string& name, CubeGrid& grid, CMsgStack& msgs) {
    if (!in.SkipLine() || !in.SkipLine()) return refuse(msgs, name, "it ends inside its two title lines");
    CubeGrid g;
    long atoms;
    if (!in.Integer(atoms, -kCubeMaxAtoms, kCubeMaxAtoms))
        return refuse(msgs, name, Format("the atom count is not a whole number up to %d", kCubeMaxAtoms));
    for (double& v : g.origin)
        if (!in.Number(v)) return refuse(msgs, name, "the origin is not three finite numbers");
    bool angstrom = false;
    for (int a = 0; a < 3; ++a) {
        long n;
        if (!in.Integer(n, -(1L << 20), 1L << 20) || n == 0)
            return refuse(msgs, name, Format("the point count of axis %d is missing or zero", a + 1));
        // A negative count gives the axis in ångström.
        if (n < 0) angstrom = true;
        g.count[a] = static_cast<int>(std::labs(n));
        for (double& v : g.axis[a])
            if (!in.Number(v)) return refuse(msgs, name, Format("the step of axis %d is not three finite numbers", a + 1));
    }
    if (angstrom)
        for (auto& ax : g.axis)
            for (double& v : ax) v *= kArchiveBohrPerAngstrom;
    const Vec3 &a = g.axis[0], &b = g.axis[1], &c = g.axis[2];
    const double volume = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                          a[2] * (b[0] * c[1] - b[1] * c[0]);
    const double scale = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) *
                                   (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    if (!(std::fabs(volume) > 1e-9 * scale) || scale == 0) return refuse(msgs, name, "its three axes are not independent");
    const size_t points = static_cast<size_t>(g.count[0]) * g.count[1] * g.count[2];
    // Each value takes at least two bytes (a digit and a separator): a count the bytes cannot hold is refused
    // before anything is allocated.
    if (points > kCubeMaxPoints || points > in.Left() / 2)
        return refuse(msgs, name, Format("%d x %d x %d points cannot be in the %zu bytes left (at most %zu points)",
                                         g.count[0], g.count[1], g.count[2], in.Left(), kCubeMaxPoints));
    const long atomCount = std::labs(atoms);
    if (static_cast<size_t>(atomCount) * 10 > in.Left()) return refuse(msgs, name, "the atom lines are cut short");
    // The other bound, before any value is read: the bytes a grid of this size and its atoms can take.
    const size_t most = points * kMaxBytesPerValue + static_cast<size_t>(atomCount) * kMaxBytesPerAtom + kMaxHeaderBytes;
    if (in.Left() > most)
        return refuse(msgs, name, Format("its %zu bytes after the header are more than %d x %d x %d points can take",
                                         in.Left(), g.count[0], g.count[1], g.count[2]));
    for (long i = 0; i < atomCount; ++i) {
        long z;
        double charge;
        Vec3 p;
        if (!in.Integer(z, 0, 200) || !in.Number(charge) || !in.Number(p[0]) || !in.Number(p[1]) || !in.Number(p[2]))
            return refuse(msgs, name, Format("atom line %ld is not an atomic number and four finite numbers", i + 1));
        g.atomNumbers.push_back(static_cast<int>(z));
        g.atomPositions.push_back(p);
    }
    if (atoms < 0) {
        // Gaussian's orbital cubes list the orbitals after the atoms; one orbital is all a surface shows.
        long m;
        if (!in.Integer(m, 1, 1))
            return refuse(msgs, name, "it holds more than one orbital (or its orbital line is damaged)");
        long index;
        if (!in.Integer(index, -(1L << 30), 1L << 30)) return refuse(msgs, name, "its orbital number is damaged");
    }
    g.values.resize(points);
    for (size_t i = 0; i < points; ++i) {
        double v;
        if (!in.Number(v)) return refuse(msgs, name, Format("value %zu of %zu is missing or not a finite number", i + 1, points));
        if (std::fabs(v) > 3.0e38) return refuse(msgs, name, Format("value %zu is out of single-precision range", i + 1));
        g.values[i] = static_cast<float>(v);
    }
    if (!in.AtEnd()) return refuse(msgs, name, "more numbers follow the grid's values");
    grid = std::move(g);
    return true;
}

}  // namespace

std::string WriteCube(const CubeGrid& grid, const std::string& title) {
    std::string out = title + "\nWritten by the builder's core library.\n";
    out += Format("%5zu %12.6f %12.6f %12.6f\n", grid.atomNumbers.size(), grid.origin[0], grid.origin[1], grid.origin[2]);
    for (int a = 0; a < 3; ++a)
        out += Format("%5d %12.6f %12.6f %12.6f\n", grid.count[a], grid.axis[a][0], grid.axis[a][1], grid.axis[a][2]);
    for (size_t i = 0; i < grid.atomNumbers.size(); ++i) {
        const Vec3& p = grid.atomPositions[i];
        out += Format("%5d %12.6f %12.6f %12.6f %12.6f\n", grid.atomNumbers[i], 0.0, p[0], p[1], p[2]);
    }
    const size_t run = static_cast<size_t>(std::max(grid.count[2], 1));
    for (size_t start = 0; start < grid.values.size(); start += run) {
        for (size_t k = 0; k < run && start + k < grid.values.size(); ++k)
            out += Format(k % 6 == 5 ? " %.8E\n" : " %.8E", grid.values[start + k]);  // exact for a float
        if (run % 6 != 0) out += '\n';
    }
    return out;
}
