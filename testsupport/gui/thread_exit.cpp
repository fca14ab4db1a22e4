// Qt starts its threads detached: QThread::wait() returns once the thread's function has ended, while the thread
// is still on its way out (thread-local destructors, its stack released). LeakSanitizer stops every thread at
// exit to look for leaks, and a thread caught half-way out crashes its tracer ("Tracer caught signal 11"), more
// often the busier the machine. Qt's D-Bus thread, which every GUI test has, is stopped that way by a static
// destructor just before the leak check; so the check waits until every other thread has gone.
#include "testsupport/gui/thread_exit.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace zq::guitest {
namespace {

template <typename F>
void ForEachOtherTask(F&& f) {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return;
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == self) continue;
        f(name);
    }
    closedir(dir);
}

}  // namespace

bool WaitUntilOnlyThread(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool alone = true;
        ForEachOtherTask([&](const std::string&) { alone = false; });
        if (alone) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string OtherThreadNames() {
    std::string names;
    ForEachOtherTask([&](const std::string& tid) {
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        if (!names.empty()) names += ", ";
        names += (name.empty() ? "?" : name) + " (" + tid + ")";
    });
    return names;
}

void AwaitOtherThreadsAtExit() {
    if (WaitUntilOnlyThread(std::chrono::seconds(20))) return;
    std::fprintf(stderr, "Threads still running at exit: %s\n", OtherThreadNames().c_str());
    std::fflush(stderr);
    _exit(1);
}

}  // namespace zq::guitest
