// Programs under test run as child processes.
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

// Starts programs with posix_spawn, gathers their output through a pipe and turns their end into
// one int. spawnChild hands out the pid and the pipe's read end, readChildUntil may then read in
// stages, and finishChild comes last, since it drains and closes the pipe and reaps the child.
// withoutProc only builds a command line to be spawned, while PausedRun puts a FIFO around the
// same calls to hold a run at a known point.
extern char** environ;

namespace zq::test {

ChildProcess spawnChild(const std::vector<std::string>& words, bool searchPath) {
    // posix_spawn takes non-const char pointers, so the words are copied. argv points into args,
    // which must stay unchanged until the spawn returns.
    std::vector<std::string> args = words;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildProcess child;
    int fds[2];
    if (words.empty() || pipe(fds) != 0) {
        ADD_FAILURE() << "cannot start a child process";
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = searchPath ? posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ)
                              : posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    EXPECT_EQ(rc, 0) << words[0];
    if (rc != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process kept its own write end open, read would never report the end of the
    // output and finishChild would wait for ever.
    close(fds[1]);
    child.out = fds[0];
    return child;
}

std::string readChildUntil(const ChildProcess& child, const std::string& marker) {
    std::string text;
    char buf[4096];
    // The whole text is searched each time, so a marker split between two reads is found; the text
    // may run on past it.
    while (marker.empty() || text.find(marker) == std::string::npos) {
        ssize_t n = read(child.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

int finishChild(ChildProcess& child, std::string* output) {
    // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
    std::string rest = readChildUntil(child, "");
    if (output) *output += rest;
    if (child.out >= 0) close(child.out);
    child.out = -1;
    if (child.pid < 0) return -1;
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Signal 9 gives 1009, clear of the exit statuses 0 to 255.
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<std::string> withoutProc(const std::vector<std::string>& words, std::string* whyNot) {
    // Tried once: a namespace where /proc names no process.
    static const std::string kWhyNot = [] {
        ChildProcess probe =
            spawnChild({"/bin/sh", "-c",
                        "unshare -m /bin/sh -c 'mount -t tmpfs none /proc && test ! -e /proc/self' "
                        "2>&1"});
        std::string said;
        const int status = finishChild(probe, &said);
        return status == 0
                   ? std::string()
                   : "no mount namespace with an empty /proc here (unshare -m and mount need root): " + said;
    }();
    whyNot->assign(kWhyNot);
    if (!kWhyNot.empty()) return {};
    // sh -c takes the word after its script as $0 and the rest as $@, so the caller's words reach
    // exec unchanged and need no quoting.
    std::vector<std::string> wrapped{
        "/usr/bin/env", "unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), words.begin(), words.end());
    return wrapped;
}

PausedRun::PausedRun(const std::vector<std::string>& words, const std::string& fifo) : fifo_(fifo) {
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "cannot make the FIFO " << fifo;
        return;
    }
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", "/usr/bin/env",
                                  "ZQ_TEST_PAUSE_AFTER_HOLD=" + fifo};
    args.insert(args.end(), words.begin(), words.end());
    child_ = spawnChild(args);
}

PausedRun::~PausedRun() {
    // Closing the FIFO comes first: a run still waiting in its read could not end, and finishChild
    // would wait with it.
    if (writer_ >= 0) close(writer_);
    if (child_.pid > 0) finishChild(child_);
    unlink(fifo_.c_str());
}

bool PausedRun::held() {
    if (child_.pid <= 0) return false;
    // The open meets the run's own: it stands still in its read until this end closes.
    while ((writer_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    return writer_ >= 0;
}

int PausedRun::finish(std::string* output) {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
    const int status = finishChild(child_, output);
    // Keeps the destructor from waiting for the same child again.
    child_.pid = -1;
    return status;
}

}  // namespace zq::test
