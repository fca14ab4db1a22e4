// The GUI test main's wait, at exit, for the process's other threads to be gone before the leak check.
#pragma once

#include <chrono>
#include <string>

namespace zq::guitest {

// Waits until the calling thread is the process's only one, or the limit has passed; true when it is alone.
bool WaitUntilOnlyThread(std::chrono::milliseconds limit);

// The names of the process's other threads (from the kernel's task list), comma-separated.
std::string OtherThreadNames();

// An exit handler: returns once this is the process's only thread; a thread still running after 20 s is named
// on standard error and the process ends with status 1 without the leak check.
void AwaitOtherThreadsAtExit();

}  // namespace zq::guitest
