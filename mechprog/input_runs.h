// Input runs: one molecule input, or the first entry of a list file, loaded, run and archived.
#pragma once

#include <cstdio>

struct MmMolecule;
struct JobFileOverride;

namespace zq::mechprog {

enum : int { kProgramTitleSize = 81 };  // the title line: 80 characters and the terminator

// The process-wide title line: the main molecule's input title, then the program title; the archive
// writer puts it on the archive's first line. Main thread only.
char* programTitle();

// Loads the input, applies the command-line keywords, builds the job-slot pool when the molecule asks
// for threads, runs the job and writes the archives. The job's result code (0 success).
int runMmInput(const char* inputPath, const JobFileOverride* location, bool clean, const char* keywords,
               char* exitReason);
// The same load and run on a stream the caller opened; no archive, nothing freed. The molecule (null
// when reading failed); the job's result code goes to result.
MmMolecule* runMmInputFromFile(const char* keywords, FILE* input, const JobFileOverride* location,
                               int* result, char* exitReason);
// Runs the first "#DODIR" entry of a list file with the "#LIST" keywords added; the entry's result code
// (0 when the file holds no entry).
int runMmList(const char* listPath, const char* keywords);
// PROPARC (when the molecule asks for it) and ARCHIVE: 0, or 19 when one cannot be written.
int writeJobArchives(MmMolecule* mol, int jobResult, const JobFileOverride* location = nullptr);

}  // namespace zq::mechprog
