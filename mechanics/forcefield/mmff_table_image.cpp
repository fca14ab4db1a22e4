// The MMFF94 term tables as a compact image: counts and raw values in the order of a walk over the fields.
#include "mechanics/forcefield/mmff_table_image.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

const MmffTableImage* g_image = nullptr;  // constant-initialised, so set safely from another file's start-up

struct Packer {
    std::string out;
    void count(size_t n) {
        const uint64_t v = n;
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    template <typename T>
    void field(std::vector<T>& v) {
        count(v.size());
        if constexpr (std::is_arithmetic_v<T>) {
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
        if constexpr (std::is_arithmetic_v<T>) {
            if (!count(sizeof(T), n)) return;
            v.resize(n);
            if (n) std::memcpy(v.data(), p, n * sizeof(T));  // an empty vector's data may be null
            p += n * sizeof(T);
        } else {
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

}  // namespace

std::string packMmffTermTables(const MmffTermTables& tables) {
    Packer packer;
    walk(packer, const_cast<MmffTermTables&>(tables));  // the packer only reads
    return std::move(packer.out);
}

bool unpackMmffTermTables(const char* data, size_t size, MmffTermTables& tables) {
    if (!data) return false;
    MmffTermTables read;
    Unpacker unpacker{data, data + size};
    walk(unpacker, read);
    if (!unpacker.ok || unpacker.p != unpacker.end) return false;
    tables = std::move(read);
    return true;
}

void setMmffTableImage(const MmffTableImage* image) {
    g_image = image;
}

bool tablesFromImage(const std::string& text, MmffTermTables& tables) {
    const MmffTableImage* image = g_image;
    return image && text.size() == image->fileSize &&
           std::memcmp(text.data(), image->fileText, text.size()) == 0 &&
           unpackMmffTermTables(image->tables, image->tablesSize, tables);
}
