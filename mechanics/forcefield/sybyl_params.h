// The SYBYL parameter file: its sections and the rows the SYBYL set-up passes read from it.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace zq::forcefield {

struct SybylStretchRow {
    int type1, type2, bondValue;
    double r0, k;  // Å, kcal/mol/Å²
};
struct SybylVdwRow {
    double radius, eps;  // Å, kcal/mol
};
struct SybylBendRow {
    int end1, centre, end2;
    double k, theta0;  // kcal/mol/deg², degrees
};
struct SybylOopRow {
    int centre;
    double k;  // kcal/mol/Å²
};
struct SybylTorsionRow {
    int type1, type2, type3, type4, bondValue;
    double barrier;  // kcal/mol
    int periodicity;
};

constexpr int kSybylVdwRows = 32;
using SybylVdwTable = std::array<SybylVdwRow, kSybylVdwRows + 1>;  // by type, [0] unused

// The open parameter file of one set-up: the bond pass opens it, the angle pass reads on, the torsion pass
// rewinds it, and the set-up closes it.
class SybylParamFile {
  public:
    bool open();  // the job file of key "SYBYL"
    bool isOpen() const { return file_ != nullptr; }
    FILE* get() const { return file_.get(); }
    void close() { file_.reset(); }

  private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file_;
};

// Each reader returns 0, or 6 after its message; rows are kept in file order. verbosity above 5 prints them.
int readSybylStretch(FILE* f, std::vector<SybylStretchRow>& rows, int verbosity);
int readSybylVdw(FILE* f, SybylVdwTable& rows);
int readSybylBendAndOop(FILE* f, std::vector<SybylBendRow>& bends, std::vector<SybylOopRow>& oops,
                        int verbosity);
// Searches the TORSION section from the beginning of the file.
int readSybylTorsions(FILE* f, std::vector<SybylTorsionRow>& rows, int verbosity);

}  // namespace zq::forcefield
