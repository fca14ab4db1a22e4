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

// How an engine run ended.
struct EngineEnd {
    int status = 0;  // its exit status
    int signal = 0;  // the signal that ended it, 0 when it exited
    int error = 0;   // errno when it could not be started or waited for, else 0
    bool ok() const { return status == 0 && signal == 0 && error == 0; }
    // "" when ok, else " (status 3)", " (signal 9, Killed)" or " (not started: <cause>)".
    std::string how() const;
};

// Runs the engine and waits for it. The engine gets SIGKILL when this process dies, however it dies.
EngineEnd runEngine(const std::string& path, const EngineRun& run);

// The reason of a run that left no usable result, never without a cause: "<engine> failed<how it ended>: <the
// disk is full>; <its error line>; <what it left missing>", the parts it has (the first when the job folder's
// disk has no room left now).
std::string engineFailure(const char* engine, const EngineEnd& end, const std::string& errorLine,
                          const std::string& missing);

}  // namespace zq::sibling
