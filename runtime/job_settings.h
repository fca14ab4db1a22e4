// Process-wide job settings filled at start-up from the command line and the program's location.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Picks a job file's name column: plain names, prefix mode or third names.
enum FileNameMode : int { kPlainNames = 0, kPrefixNames = 1, kThirdNames = 2 };

// Fixed-size texts: each holds at most size - 1 characters and is always terminated.
struct JobSettings {
    int argc = 0;
    char** argv = nullptr;     // the caller's words, not owned
    char execName[512] = "";   // program file name, written into the RETURN file
    char binDir[512] = "";     // folder holding the program
    char exeRoot[2048] = "";   // program folder without the CPU sub-folder: root of data files
    char cpuSubdir[6] = "";    // last folder name of 1 to 4 characters
    char programRoot[2048] = "";
    char workDir[2048] = "";   // job folder; empty means the current folder
    char molPrefix[2048] = "";
    char inputFile[2048] = "";
    char outputFile[2048] = "";
    char molName[2048] = "tempMol";
    char jobHeader[1024] = "";
    char banner[128] = "Quorvel Back-end";
    int programId = -2;
    char threadCountText[2048] = "0";
    int fileNameMode = kPlainNames;
};

// The process-wide record; written on the main thread before workers start.
JobSettings& jobSettings();
// Back to the initial values (tests and repeated start-up in one process).
void resetJobSettings();

// Copies at most size - 1 characters of src into a fixed field and terminates it.
void copyField(char* dst, size_t size, const char* src);
template <size_t N>
void copyField(char (&dst)[N], const char* src) {
    copyField(dst, N, src);
}

// Start-up. Words not taken by the runtime are handed back, the program word first; returns their count.
int startBackEnd(int argc, char** argv, std::vector<std::string>* handedBack, int programId,
                 const char* banner);
int initBackEndEx(int argc, char** argv, std::vector<std::string>* handedBack);
int initBackEnd(int argc, char** argv);
int initBackEndF(const int* programId, const char* name, int nameLength);
int initBackEndDefault();

// Pieces of start-up, exposed for tests.
void parsePathArg(const char* word);
void setMolNameArg(const char* word);
// binDir, execName, cpuSubdir and exeRoot from the program's path.
void setProgramFolder(const char* programPath);
// The command-line part of start-up (no traps, no RETURN file): words[0] is the program word. Fills the
// job settings, hands back the words it does not take; true when -O asked for an empty job output file.
bool scanJobArgs(std::vector<std::string> words, std::vector<std::string>* handedBack);

void setBanner(const char* name, int programId);
void setJobInfo(const char* execName, const char* binDir, const char* exeRoot, const char* cpuSubdir,
                const char* banner, const int* programId, const int* fileNameMode, const char* workDir,
                const char* inputFile, const char* outputFile, const char* molName, const char* molPrefix,
                const char* jobHeader, const char* threadCountText);
const char* getCpuSubdir(char* dst);
void setProgramRoot(const char* folder);
// size >= 0: fixed-length field padded with blanks, not terminated; size < 0: whole text, terminated.
char* getProgramRoot(char* dst, int* outLength, int size);
char* getCmdPath(char* dst, int* outLength, int size);
char* getCmdName(char* dst, int* outLength);  // dst holds 1024 characters
int getCmdSetNum();

// The process command line as one text (words joined by blanks); tests may replace it.
const std::string& processCommandLine();
void setProcessCommandLine(const std::string& line);

void dumpJobArgs(FILE* stream);
void dumpJobArgsStdout();
