// Gaussian cube files: one reader, of text in memory or of a file a piece at a time, and one writer.
#include "runtime/cube_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace zq::runtime {
namespace {

constexpr size_t kPieceBytes = size_t(1) << 20;  // read from a file at a time
constexpr size_t kTokenBytes = 64;               // longer than any number a cube holds
// The most bytes a cube can take beyond its grid: generous per value (Gaussian writes 13, we 15) and per
// atom line, so that a file far larger than its header says is refused before its values are read.
constexpr size_t kMaxBytesPerValue = 80;
constexpr size_t kMaxBytesPerAtom = 400;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr double kFloatRange = 3.0e38;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

enum class Token { kNumber, kBad, kNotFinite };

// Whitespace-separated numbers over the bytes of a cube, all in memory or read from a file a piece at a
// time (so a large file never sits in memory whole); every read is bounded by the end. Lines are counted
// for the messages that name one.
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
        ++line_;
        return true;
    }
    Token Read(double& v) {
        skipBlanks();
        tokenLine_ = line_;
        if (static_cast<size_t>(end_ - p_) < kTokenBytes) refill();
        char buf[kTokenBytes];
        size_t n = 0;
        while (p_ < end_ && !isBlank(*p_) && n < sizeof buf - 1) buf[n++] = *p_++;
        if (n == 0 || (p_ < end_ && !isBlank(*p_))) return Token::kBad;
        buf[n] = 0;
        char* stop = nullptr;
        errno = 0;
        v = std::strtod(buf, &stop);
        if (stop != buf + n) return Token::kBad;
        return std::isfinite(v) ? Token::kNumber : Token::kNotFinite;
    }
    bool Number(double& v) { return Read(v) == Token::kNumber; }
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
    int TokenLine() const { return shown(tokenLine_); }
    // The line of the next word (or of the end).
    int NextLine() {
        skipBlanks();
        return shown(line_);
    }

private:
    static int shown(size_t line) { return static_cast<int>(std::min<size_t>(line, INT_MAX)); }
    static bool isBlank(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    void skipBlanks() {
        for (;;) {
            while (p_ < end_ && isBlank(*p_)) line_ += *p_++ == '\n';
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
    size_t line_ = 1;  // a file of blank lines may hold more than an int counts
    size_t tokenLine_ = 1;
    std::string buffer_;
};

bool refuse(CubeError& error, CubeFault fault, int line, std::string why) {
    error.fault = fault;
    error.line = line;
    error.why = std::move(why);
    return false;
}

// The counts, origin, axes and atom lines, each bounded; `atoms` keeps the signed count.
bool readHeader(CubeCursor& in, const CubeLimits& limits, CubeHeader& h, long& atoms, CubeError& error) {
    auto header = [&](int line, std::string why) {
        return refuse(error, CubeFault::kHeader, line, std::move(why));
    };
    if (!in.Integer(atoms, -limits.maxAtoms, limits.maxAtoms) || (!limits.signedCounts && atoms < 0) ||
        (limits.atomsRequired && atoms == 0))
        return header(in.TokenLine(),
                      formatted("the atom count is not a whole number up to %ld", limits.maxAtoms));
    for (double& v : h.origin)
        if (!in.Number(v)) return header(in.TokenLine(), "the origin is not three finite numbers");
    bool angstrom = false;
    for (int a = 0; a < 3; ++a) {
        long n;
        if (!in.Integer(n, -limits.maxAxisPoints, limits.maxAxisPoints) || n == 0 ||
            (!limits.signedCounts && n < 0))
            return header(in.TokenLine(), formatted("the point count of axis %d is missing or zero", a + 1));
        // A negative count gives the axis in ångström.
        if (n < 0) angstrom = true;
        h.counts[a] = static_cast<int>(std::labs(n));
        for (double& v : h.axes[a])
            if (!in.Number(v))
                return header(in.TokenLine(),
                              formatted("the step of axis %d is not three finite numbers", a + 1));
    }
    if (angstrom)
        for (auto& ax : h.axes)
            for (double& v : ax) v *= limits.bohrPerAngstrom;
    const double(&a)[3] = h.axes[0];
    const double(&b)[3] = h.axes[1];
    const double(&c)[3] = h.axes[2];
    const double volume = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                          a[2] * (b[0] * c[1] - b[1] * c[0]);
    const double scale =
        std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) *
                  (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
    if (!(std::fabs(volume) > 1e-9 * scale) || scale == 0)
        return header(in.NextLine(), "its three axes are not independent");
    const size_t points = h.points();
    // Each value takes at least two bytes (a digit and a separator): a count the bytes cannot hold is refused
    // before anything is allocated.
    if (points > limits.maxPoints || points > in.Left() / 2) {
        std::string why =
            formatted("%d x %d x %d points cannot be in the %zu bytes left (at most %zu points)", h.counts[0],
                      h.counts[1], h.counts[2], in.Left(), limits.maxPoints);
        error.points = points;
        return refuse(error,
                      points > limits.maxPoints ? CubeFault::kTooManyPoints : CubeFault::kPointsBeyondBytes,
                      in.NextLine(), std::move(why));
    }
    const long atomCount = std::labs(atoms);
    if (static_cast<size_t>(atomCount) * 10 > in.Left())
        return header(in.NextLine(), "the atom lines are cut short");
    // The other bound, before any value is read: the bytes a grid of this size and its atoms can take.
    const size_t most =
        points * kMaxBytesPerValue + static_cast<size_t>(atomCount) * kMaxBytesPerAtom + kMaxHeaderBytes;
    if (in.Left() > most) {
        std::string why =
            formatted("its %zu bytes after the header are more than %d x %d x %d points can take", in.Left(),
                      h.counts[0], h.counts[1], h.counts[2]);
        return refuse(error, CubeFault::kTooManyBytes, in.NextLine(), std::move(why));
    }
    for (long i = 0; i < atomCount; ++i) {
        long z;
        CubeAtom atom;
        if (!in.Integer(z, 0, 200) || !in.Number(atom.charge) || !in.Number(atom.position[0]) ||
            !in.Number(atom.position[1]) || !in.Number(atom.position[2]))
            return header(in.TokenLine(),
                          formatted("atom line %ld is not an atomic number and four finite numbers", i + 1));
        atom.number = static_cast<int>(z);
        h.atoms.push_back(atom);
    }
    if (atoms < 0) {
        // Gaussian's orbital cubes list the orbitals after the atoms; one orbital is all a surface shows.
        long m;
        if (!in.Integer(m, 1, 1))
            return header(in.TokenLine(), "it holds more than one orbital (or its orbital line is damaged)");
        long index;
        if (!in.Integer(index, -(1L << 30), 1L << 30))
            return header(in.TokenLine(), "its orbital number is damaged");
    }
    return true;
}

template <typename Value>
bool readCubeText(CubeCursor& in, const CubeLimits& limits, Cube<Value>& cube, CubeError& error) {
    if (!in.SkipLine() || !in.SkipLine())
        return refuse(error, CubeFault::kTitle, in.NextLine(), "it ends inside its two title lines");
    Cube<Value> c;
    long atoms;
    if (!readHeader(in, limits, c.header, atoms, error)) return false;
    const size_t points = c.header.points();
    c.values.resize(points);
    for (size_t i = 0; i < points; ++i) {
        double v;
        const Token t = in.Read(v);
        if (t != Token::kNumber)
            return refuse(error,
                          t == Token::kNotFinite ? CubeFault::kValueNotFinite : CubeFault::kValueMissing,
                          in.TokenLine(),
                          formatted("value %zu of %zu is missing or not a finite number", i + 1, points));
        if (std::is_same<Value, float>::value && std::fabs(v) > kFloatRange)
            return refuse(error, CubeFault::kValueOutOfRange, in.TokenLine(),
                          formatted("value %zu is out of single-precision range", i + 1));
        c.values[i] = static_cast<Value>(v);
    }
    if (!in.AtEnd())
        return refuse(error, CubeFault::kTrailing, in.NextLine(), "more numbers follow the grid's values");
    cube = std::move(c);
    return true;
}

// Text gathered into pieces of about kPieceBytes for `out`.
class CubeSink {
public:
    explicit CubeSink(const std::function<void(const char*, size_t)>& out) : out_(out) {}
    ~CubeSink() {
        if (!buffer_.empty()) out_(buffer_.data(), buffer_.size());
    }
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char text[256];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof text) {
            Put(text, static_cast<size_t>(n));
            return;
        }
        std::string longer(static_cast<size_t>(n) + 1, '\0');  // printed again at its length
        va_start(args, format);
        std::vsnprintf(&longer[0], longer.size(), format, args);
        va_end(args);
        Put(longer.data(), static_cast<size_t>(n));
    }
    void Put(const char* text, size_t size) {
        buffer_.append(text, size);
        if (buffer_.size() >= kPieceBytes) {
            out_(buffer_.data(), buffer_.size());
            buffer_.clear();
        }
    }

private:
    const std::function<void(const char*, size_t)>& out_;
    std::string buffer_;
};

}  // namespace

template <typename Value>
bool readCube(const char* bytes, size_t size, const CubeLimits& limits, Cube<Value>& cube, CubeError& error) {
    CubeCursor in(bytes, size);
    return readCubeText(in, limits, cube, error);
}

template <typename Value>
bool readCubeFile(const std::string& path, const CubeLimits& limits, Cube<Value>& cube, CubeError& error) {
    // Never through a link, and without blocking on a FIFO before the regular-file check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(error, CubeFault::kFile, 0,
                      errno == ELOOP ? "it is a link, and links are not followed" : std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(error, CubeFault::kFile, 0, "it is not a regular file");
    CubeCursor in(fd, static_cast<size_t>(st.st_size));
    Cube<Value> read;
    CubeError local;
    const bool ok = readCubeText(in, limits, read, local);
    if (in.ReadFailed()) return refuse(error, CubeFault::kFile, 0, std::strerror(EIO));
    if (!ok) {
        error = std::move(local);
        return false;
    }
    cube = std::move(read);
    return true;
}

template <typename Value>
void writeCube(const std::string& comment1, const std::string& comment2, const CubeHeader& header,
               const std::vector<Value>& values, CubeValueFormat format,
               const std::function<void(const char*, size_t)>& out) {
    CubeSink sink(out);
    const std::string comments = comment1 + "\n" + comment2 + "\n";
    sink.Put(comments.data(), comments.size());
    sink.Print("%5zu %12.6f %12.6f %12.6f\n", header.atoms.size(), header.origin[0], header.origin[1],
               header.origin[2]);
    for (int a = 0; a < 3; ++a)
        sink.Print("%5d %12.6f %12.6f %12.6f\n", header.counts[a], header.axes[a][0], header.axes[a][1],
                   header.axes[a][2]);
    for (const CubeAtom& atom : header.atoms)
        sink.Print("%5d %12.6f %12.6f %12.6f %12.6f\n", atom.number, atom.charge, atom.position[0],
                   atom.position[1], atom.position[2]);
    const bool aligned = format == CubeValueFormat::kAligned;
    const size_t run = static_cast<size_t>(std::max(header.counts[2], 1));
    for (size_t start = 0; start < values.size(); start += run) {
        for (size_t k = 0; k < run && start + k < values.size(); ++k) {
            const double v = values[start + k];  // exact for a float
            const bool ends = k % 6 == 5;
            if (aligned)
                sink.Print(" %15.8E", v);
            else
                sink.Print(" %.8E", v);
            if (ends) sink.Put("\n", 1);
        }
        if (run % 6 != 0) sink.Put("\n", 1);
    }
}

template bool readCube(const char*, size_t, const CubeLimits&, Cube<float>&, CubeError&);
template bool readCube(const char*, size_t, const CubeLimits&, Cube<double>&, CubeError&);
template bool readCubeFile(const std::string&, const CubeLimits&, Cube<float>&, CubeError&);
template bool readCubeFile(const std::string&, const CubeLimits&, Cube<double>&, CubeError&);
template void writeCube(const std::string&, const std::string&, const CubeHeader&, const std::vector<float>&,
                        CubeValueFormat, const std::function<void(const char*, size_t)>&);
template void writeCube(const std::string&, const std::string&, const CubeHeader&, const std::vector<double>&,
                        CubeValueFormat, const std::function<void(const char*, size_t)>&);

}  // namespace zq::runtime
