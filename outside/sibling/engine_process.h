// Outside engines: found by absolute path, started with an argument vector (no shell), tied to our life.
#pragma once

#include <string>
#include <vector>

namespace zq::sibling {

struct EngineProgram {
    const char* knob;     // environment variable naming the program's path (tests)
    const char* program;  // file name looked up on PATH
    const char* package;  // Debian package that installs it, named when it is missing
};

// The engine's absolute path; ends the job with kEngineMissing naming the package when there is none.
std::string findEngine(const EngineProgram& engine);

struct EngineRun {
    std::vector<std::string> args;  // after the program word
    std::string folder;             // working folder
    std::vector<std::string> env;   // "NAME=value" words added to ours
    std::string console;            // file that takes the engine's standard output and error
};

// Runs the engine and waits for it: its exit status, 128 + the signal when a signal ended it, or -1 (errno
// set) when it could not be started. The engine gets SIGKILL when this process dies, however it dies.
int runEngine(const std::string& path, const EngineRun& run);

}  // namespace zq::sibling
