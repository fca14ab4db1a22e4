// Programs under test run as child processes: standard output through a pipe, exit status or signal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zq::test {

struct ChildProcess {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
};

// Starts words[0] with the words as arguments (searched on PATH when searchPath).
ChildProcess spawnChild(const std::vector<std::string>& words, bool searchPath = false);
// Reads the child's output until the marker has appeared (an empty marker: to its end).
std::string readChildUntil(const ChildProcess& child, const std::string& marker);
// Reads the rest of the output and waits: the exit status, or 1000 + signal when a signal ended it.
int finishChild(ChildProcess& child, std::string* output = nullptr);

// The words that run words[0] (a path) in a mount namespace of its own whose /proc is an empty file system,
// as on a system without /proc; the programs it starts run there too (the sanitized build's leak check, which
// needs /proc, is off there: testsupport/sanitizer_defaults.cpp). Empty, with the reason in *whyNot, where
// that cannot be done (no unshare, or not root).
std::vector<std::string> withoutProc(const std::vector<std::string>& words, std::string* whyNot);

// An engine run that stands still once it holds its job folder, till the test lets it go on (the engines'
// ZQ_TEST_PAUSE_AFTER_HOLD names a FIFO the run reads to its end), so that the test changes the folder at a
// known point. Standard error comes with the output.
class PausedRun {
  public:
    // words[0] is the program; `fifo` a path where no file is yet, outside the job folder.
    PausedRun(const std::vector<std::string>& words, const std::string& fifo);
    ~PausedRun();
    PausedRun(const PausedRun&) = delete;
    PausedRun& operator=(const PausedRun&) = delete;
    // Waits until the run stands still, its folder held; false when it cannot be waited for.
    bool held();
    // Lets the run go on and waits for its end: finishChild's answer.
    int finish(std::string* output);

  private:
    std::string fifo_;
    ChildProcess child_;
    int writer_ = -1;
};

}  // namespace zq::test
