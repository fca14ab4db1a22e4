// Copying a job archive: the result sections kept, the status line evened out, orbital sections cut.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zq::prune {

// Results of pruneArchive.
enum : int {
    kPruneOk = 0,
    kPruneNoOutput = 1,
    kPruneNoArchive = 107,  // no archive to read, a header line missing, or an unreadable line
};

// Which HESSIAN sections of the primary archive stay.
enum HessianMode : int {
    kKeepHessians = 0,
    kDropHessians = 1,
    kDropMechanicsHessians = 2,  // those whose tag line names a molecular-mechanics method
};

// Longest archive line read (bytes); anything longer is no archive.
constexpr size_t kMaxArchiveLine = size_t{1} << 24;

enum class LineRead { kLine, kEnd, kTooLong };

// One whole line of any length up to kMaxArchiveLine, ended by a single "\n" whatever ended it in the
// file (LF, CR, CR-LF or form feed, or the end of the file).
LineRead readArchiveLine(FILE* file, std::string& line);

// Copies the primary archive (or, without one, the secondary) to the output. keep: the orbitals to
// keep in WAVEFUNC and BETA (0 or less: no cut). The secondary archive fills what the primary lacks.
// Returns kPruneOk, kPruneNoOutput or kPruneNoArchive; the output may hold a part on failure.
// A status line with a negative count, or a GEOMETRY section of the primary archive that holds another number
// of atoms than its status line declares, is no archive: kPruneNoArchive, with the reason in *why when given.
int pruneArchive(FILE* primary, FILE* secondary, FILE* output, int keep, int hessianMode,
                 std::string* why = nullptr);

// pruneArchive with no cut and every HESSIAN kept.
int mergeArchives(FILE* primary, FILE* secondary, FILE* output);

}  // namespace zq::prune
