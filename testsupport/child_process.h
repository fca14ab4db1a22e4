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

}  // namespace zq::test
