// The MMFF94 term tables as a compact image: counts and raw values in the order of a walk over the fields.
#include "mechanics/forcefield/mmff_table_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace zq::forcefield {

namespace {

const MmffTableImage* g_image = nullptr;  // constant-initialised, so set safely from another file's start-up

// Each vector or string goes out as an 8-byte count followed by its contents, with no padding
// between fields: three int32_t values take 8 + 12 = 20 bytes. Counts and values keep the byte
// order and type layout of the machine that packs them, so the reader has to share both.
struct Packer {
    std::string out;
    void count(size_t n) {
        const uint64_t v = n;
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    void field(std::vector<T>& v) {
        count(v.size());
        // Trivially copyable items go out as one block. Others, such as strings, are packed one by
        // one, each with a count of its own.
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
        } else {
            for (T& item : v) field(item);
        }
    }
    void field(std::string& s) {
        count(s.size());
        out.append(s);
    }
};

// Records of type T read from unaligned bytes, one copy each: a vector built from a range of these is not
// zero-filled first.
template <typename T>
struct RecordReader {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;
    const char* at;
    T operator*() const {
        T value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    RecordReader& operator++() {
        at += sizeof(T);
        return *this;
    }
    RecordReader operator++(int) {
        RecordReader before = *this;
        at += sizeof(T);
        return before;
    }
    RecordReader& operator--() {
        at -= sizeof(T);
        return *this;
    }
    RecordReader& operator+=(difference_type n) {
        at += n * static_cast<difference_type>(sizeof(T));
        return *this;
    }
    // The distance is in records, not bytes: 40 bytes apart with 8-byte records gives 5. It lets a
    // vector learn its length before reading, so it allocates once.
    difference_type operator-(const RecordReader& other) const {
        return (at - other.at) / static_cast<difference_type>(sizeof(T));
    }
    bool operator==(const RecordReader& other) const { return at == other.at; }
    bool operator!=(const RecordReader& other) const { return at != other.at; }
};

// Reads back what Packer wrote. Once ok turns false it stays false and later fields are skipped,
// so a walk needs just one check at its end.
struct Unpacker {
    const char* p;
    const char* end;
    bool ok = true;
    bool count(size_t itemSize, size_t& n) {
        uint64_t v = 0;
        if (!ok || static_cast<size_t>(end - p) < sizeof v) return ok = false;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        // Each item takes at least itemSize bytes: a count the rest cannot hold is no image.
        if (v > static_cast<uint64_t>(end - p) / itemSize) return ok = false;
        n = static_cast<size_t>(v);
        return true;
    }
    template <typename T>
    void field(std::vector<T>& v) {
        size_t n = 0;
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (!count(sizeof(T), n)) return;
            v.assign(RecordReader<T>{p}, RecordReader<T>{p + n * sizeof(T)});
            p += n * sizeof(T);
        } else {
            // An item here starts with its own 8-byte count, so that is the least it can occupy,
            // and it bounds the resize below.
            if (!count(sizeof(uint64_t), n)) return;
            v.resize(n);
            for (T& item : v) field(item);
        }
    }
    void field(std::string& s) {
        size_t n = 0;
        if (!count(1, n)) return;
        s.assign(p, n);
        p += n;
    }
};

// Every field of the tables, in one order for packing and unpacking.
template <typename Io>
void walk(Io& io, MmffTermTables& t) {
    // This order is the image format. The bytes hold no field names or version, so adding,
    // removing or moving a field means packing the image again; an old one could be misread
    // without an error if its counts happen to fit.
    for (MmffBondTable* b : {&t.bonds, &t.charges}) {
        io.field(b->bondClass), io.field(b->i), io.field(b->j), io.field(b->value0), io.field(b->value1);
        io.field(b->start);
    }
    io.field(t.bondRefs.elementI), io.field(t.bondRefs.elementJ), io.field(t.bondRefs.r),
        io.field(t.bondRefs.kb);
    for (MmffAngleTable* a : {&t.angles, &t.stretchBends}) {
        io.field(a->termClass), io.field(a->i), io.field(a->j), io.field(a->k), io.field(a->value0);
        io.field(a->value1), io.field(a->start);
    }
    MmffDefaultStretchBendTable& d = t.defaultStretchBends;
    io.field(d.rowI), io.field(d.rowJ), io.field(d.rowK), io.field(d.fIJK), io.field(d.fKJI);
    for (MmffOopTable& o : t.oop) {
        io.field(o.i), io.field(o.j), io.field(o.k), io.field(o.l), io.field(o.koop), io.field(o.start);
    }
    for (MmffTorsionTable& r : t.torsions) {
        io.field(r.torClass), io.field(r.i), io.field(r.j), io.field(r.k), io.field(r.l);
        io.field(r.v1), io.field(r.v2), io.field(r.v3), io.field(r.start);
    }
    MmffDipoleTable& x = t.dipoles;
    io.field(x.i), io.field(x.j), io.field(x.bondClass), io.field(x.dipole), io.field(x.second);
    for (MmffSolventTable& s : t.solvation) io.field(s.type), io.field(s.label), io.field(s.values);
}

// The section index as two columns, field after field (its padding is not packed).
struct IndexColumns {
    std::vector<int64_t> starts;
    std::vector<int32_t> counts;
};

template <typename T, size_t N>
void put(std::vector<T>& column, const T (&array)[N]) {
    column.insert(column.end(), array, array + N);
}

// Copies the next N values out of the column and moves at past them. There is no bounds check, so
// the column's size must be verified beforehand.
template <typename T, size_t N>
void take(const std::vector<T>& column, size_t& at, T (&array)[N]) {
    std::copy(column.begin() + static_cast<std::ptrdiff_t>(at),
              column.begin() + static_cast<std::ptrdiff_t>(at + N), array);
    at += N;
}

// Column lengths that packMmffPass produces: a start for each section of each kind plus three
// solvent rows, then two counts per kind plus three solvent counts.
constexpr size_t kIndexStarts = kMmffSectionKinds * kMmffSectionsPerKind + 3 * kMmffSectionsPerKind;
constexpr size_t kIndexCounts = 2 * kMmffSectionKinds + 3;

template <typename Io>
void walk(Io& io, MmffPassImage& p, IndexColumns& index) {
    io.field(index.starts), io.field(index.counts), io.field(p.general), io.field(p.hydrogen);
    io.field(p.typeNumbers), io.field(p.types), io.field(p.highestType);
}

}  // namespace

std::string packMmffTermTables(const MmffTermTables& tables) {
    Packer packer;
    walk(packer, const_cast<MmffTermTables&>(tables));  // the packer only reads
    // A member is not moved implicitly on return, so without std::move the whole image would be
    // copied.
    return std::move(packer.out);
}

// Unpacks into a local and moves it over only on success, so a failed call leaves tables as they
// were. Bytes left over after the last field are a failure too.
bool unpackMmffTermTables(const char* data, size_t size, MmffTermTables& tables) {
    if (!data) return false;
    MmffTermTables read;
    Unpacker unpacker{data, data + size};
    walk(unpacker, read);
    if (!unpacker.ok || unpacker.p != unpacker.end) return false;
    tables = std::move(read);
    return true;
}

// The order of the put calls must match the take calls in unpackMmffPass, since the columns do not
// mark where one array ends.
std::string packMmffPass(const MmffPassImage& pass) {
    Packer packer;
    IndexColumns index;
    for (const auto& starts : pass.index.sectionStart) put(index.starts, starts);
    for (const auto& starts : pass.index.solventStart) put(index.starts, starts);
    put(index.counts, pass.index.sectionCount);
    put(index.counts, pass.index.lineCount);
    put(index.counts, pass.index.solventCount);
    walk(packer, const_cast<MmffPassImage&>(pass), index);  // the packer only reads
    return std::move(packer.out);
}

bool unpackMmffPass(const char* data, size_t size, MmffPassImage& pass) {
    if (!data) return false;
    MmffPassImage read;
    IndexColumns index;
    Unpacker unpacker{data, data + size};
    walk(unpacker, read, index);
    // The column sizes are settled here, before take relies on them. Type numbers and types are
    // parallel columns, so their lengths must agree.
    if (!unpacker.ok || unpacker.p != unpacker.end || index.starts.size() != kIndexStarts ||
        index.counts.size() != kIndexCounts || read.highestType.size() != 1 ||
        read.typeNumbers.size() != read.types.size())
        return false;
    for (const int32_t type : read.typeNumbers) {
        if (type < 0 || type >= kTypeTableSize) return false;
    }
    size_t at = 0;
    for (auto& starts : read.index.sectionStart) take(index.starts, at, starts);
    for (auto& starts : read.index.solventStart) take(index.starts, at, starts);
    // The counts are a second column, read from its own beginning.
    at = 0;
    take(index.counts, at, read.index.sectionCount);
    take(index.counts, at, read.index.lineCount);
    take(index.counts, at, read.index.solventCount);
    pass = std::move(read);
    return true;
}

// Keeps the pointer, not a copy, so the image must outlive its use. With null, tablesFromImage
// returns false.
void setMmffTableImage(const MmffTableImage* image) {
    g_image = image;
}

const MmffTableImage* mmffTableImage() {
    return g_image;
}

// False when there is no image, the text differs or the image does not unpack; tables is then
// unchanged. Sizes are compared first, which keeps memcmp within both buffers.
bool tablesFromImage(std::string_view text, MmffTermTables& tables) {
    const MmffTableImage* image = g_image;
    // A text served from the image itself is its file without a comparison.
    return image && text.size() == image->fileSize &&
           (text.data() == image->fileText || std::memcmp(text.data(), image->fileText, text.size()) == 0) &&
           unpackMmffTermTables(image->tables, image->tablesSize, tables);
}

// Compares the file from its current position onwards and puts the position back afterwards, so
// the caller can still read it from there.
bool isImageFile(FILE* f, const MmffTableImage& image) {
    struct stat info {};
    const long start = std::ftell(f);
    // A stream that cannot report its position is rejected before any byte is consumed. A size
    // mismatch also ends here: starting at 100 in a file of 1100 bytes, only an image of 1000 goes
    // on.
    if (start < 0 || fstat(fileno(f), &info) != 0 ||
        info.st_size - start != static_cast<off_t>(image.fileSize))
        return false;
    // Compared a piece at a time: the file is not kept when it is the image's.
    char piece[16384];
    size_t at = 0;
    bool same = true;
    while (same && at < image.fileSize) {
        // The last piece is cut to what remains: 40000 bytes are read as 16384, 16384 and 7232.
        const size_t want = std::min(sizeof piece, image.fileSize - at);
        same = std::fread(piece, 1, want, f) == want && std::memcmp(piece, image.fileText + at, want) == 0;
        at += want;
    }
    // Nothing may follow: the file may have grown since fstat.
    same = same && std::fgetc(f) == EOF && !std::ferror(f);
    // Seeking also clears the end-of-file state left by fgetc. If it fails the position is lost,
    // so even a matching file is reported as different.
    if (std::fseek(f, start, SEEK_SET) != 0) return false;
    return same;
}

}  // namespace zq::forcefield
