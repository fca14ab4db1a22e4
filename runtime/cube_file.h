// Gaussian cube files, read and written for the builder's core and the graphics step alike. The text is
// hostile: every count is bounded before anything is allocated and every number must be finite. A refusal
// comes back as a plain reason; each caller words its own message from it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zq::runtime {

struct CubeAtom {
    int number = 0;
    double charge = 0;
    double position[3] = {0.0, 0.0, 0.0};  // bohr
};

// Lengths in bohr: a file's ångström axes come back converted.
struct CubeHeader {
    double origin[3] = {0.0, 0.0, 0.0};
    int counts[3] = {0, 0, 0};
    double axes[3][3] = {};  // one step vector a row
    std::vector<CubeAtom> atoms;
    size_t points() const {
        return static_cast<size_t>(counts[0]) * static_cast<size_t>(counts[1]) *
               static_cast<size_t>(counts[2]);
    }
};

// Read as float (a value beyond single precision is then refused) or as double.
template <typename Value>
struct Cube {
    CubeHeader header;
    std::vector<Value> values;  // z fastest, then y, then x
};

// What a caller takes.
struct CubeLimits {
    size_t maxPoints = size_t{64} << 20;
    long maxAtoms = 10000;
    long maxAxisPoints = 1L << 20;
    // Gaussian's signs: a negative axis count gives the axes in ångström, a negative atom count an orbital
    // line after the atoms. Without them every count must be positive.
    bool signedCounts = false;
    double bohrPerAngstrom = 0;  // for ångström axes
    bool atomsRequired = false;  // at least one atom line
};

// Where a refusal arose, for callers that word each kind their own way.
enum class CubeFault {
    kNone,
    kFile,               // cannot be opened, is a link or not a regular file, or failed while read
    kTitle,              // ends inside its two title lines
    kHeader,             // the counts, origin, axes, atom lines or orbital line
    kTooManyPoints,      // more points than the limit
    kPointsBeyondBytes,  // more points than the bytes left can hold
    kTooManyBytes,       // more bytes than the grid and atoms can take
    kValueMissing,       // a value missing or not a number
    kValueNotFinite,
    kValueOutOfRange,  // beyond single precision, read as float
    kTrailing,         // more numbers after the values
};

struct CubeError {
    CubeFault fault = CubeFault::kNone;
    int line = 0;       // of the word where the reading stopped, 1 the first
    size_t points = 0;  // the grid's, when refused for its points
    std::string why;    // a plain reason, no file name
};

// Reads cube text in memory; false with the error, the cube untouched, when it is not a sound cube.
template <typename Value>
bool readCube(const char* bytes, size_t size, const CubeLimits& limits, Cube<Value>& cube, CubeError& error);
// The same from a file, read a piece at a time: a link or anything but a regular file is refused, and so is
// a file whose size its header's grid cannot account for, before its values are read.
template <typename Value>
bool readCubeFile(const std::string& path, const CubeLimits& limits, Cube<Value>& cube, CubeError& error);

extern template bool readCube(const char*, size_t, const CubeLimits&, Cube<float>&, CubeError&);
extern template bool readCube(const char*, size_t, const CubeLimits&, Cube<double>&, CubeError&);
extern template bool readCubeFile(const std::string&, const CubeLimits&, Cube<float>&, CubeError&);
extern template bool readCubeFile(const std::string&, const CubeLimits&, Cube<double>&, CubeError&);

// How values are printed: " %.8E" (the builder's cubes) or " %15.8E" (the graphics step's answers).
enum class CubeValueFormat { kCompact, kAligned };

// Cube text handed to `out` a piece at a time: the two comment lines, the header, then the values six a line,
// each z row (counts[2] values) starting a new line.
template <typename Value>
void writeCube(const std::string& comment1, const std::string& comment2, const CubeHeader& header,
               const std::vector<Value>& values, CubeValueFormat format,
               const std::function<void(const char*, size_t)>& out);

extern template void writeCube(const std::string&, const std::string&, const CubeHeader&,
                               const std::vector<float>&, CubeValueFormat,
                               const std::function<void(const char*, size_t)>&);
extern template void writeCube(const std::string&, const std::string&, const CubeHeader&,
                               const std::vector<double>&, CubeValueFormat,
                               const std::function<void(const char*, size_t)>&);

}  // namespace zq::runtime
