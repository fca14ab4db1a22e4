// The job monitor: the table's operations in one process, and a second client process driven through pipes.
#include "runtime/job_monitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/signal_traps.h"

// Checks the job monitor's shared table through the monitor's own calls: registered rows,
// counters, notices, run slots, clamping of bad values and recovery of the lock. Fixture tests
// each attach to a table under a fresh name suffix, read it back as Row values or alter it through
// table_, and unlink it at the end. Tests that need a second client spawn a child program, attach
// it to the same suffix and exchange single text lines with it over pipes. The suffix has to be
// set before monInit, since setting it detaches the process.
extern char** environ;

namespace {

// Only guards against a hung child; no test depends on how fast anything is.
constexpr int kGuardMs = 60000;

// Holds one table entry with its texts as strings, so whole rows can be compared. In brace lists
// counter1 comes before counter2, while the monitor's calls take the counter2 value first.
struct Row {
    int pid;
    std::string jobName, path, statusText;
    int state, counter1, counter2;
};

bool operator==(const Row& a, const Row& b) {
    return a.pid == b.pid && a.jobName == b.jobName && a.path == b.path && a.statusText == b.statusText &&
           a.state == b.state && a.counter1 == b.counter1 && a.counter2 == b.counter2;
}

// gtest prints rows through this when a comparison fails. The switch back to std::dec keeps the
// counters decimal after the hexadecimal state.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.pid << ", \"" << r.jobName << "\", \"" << r.path << "\", \"" << r.statusText
              << "\", 0x" << std::hex << r.state << std::dec << ", " << r.counter1 << ", " << r.counter2
              << "}";
}

// Copies a snapshot in table order, so an index into the result is the row number.
std::vector<Row> tableRows() {
    int count = -1, pending = -1, size = -1;
    std::vector<Row> rows;
    for (const MonitorEntry& e : monSnapshot(&count, &pending, &size)) {
        rows.push_back({e.pid, e.jobName, e.path, e.statusText, e.state, e.counter1, e.counter2});
    }
    // Every read of the table also checks that the reported count agrees with the entries
    // returned.
    EXPECT_EQ(static_cast<int>(rows.size()), count);
    return rows;
}

// Joins the names without a separator: rows A, B and C read as "ABC", which shows both order and
// presence.
std::string jobNames() {
    std::string names;
    for (const Row& r : tableRows()) names += r.jobName;
    return names;
}

// This is the count as the snapshot reports it, not the raw table_->entryCount; a raw 1000 reads
// as 30 and a raw -7 as 0.
int entryCountNow() {
    int count = -1, pending = -1, size = -1;
    monSnapshot(&count, &pending, &size);
    return count;
}

// The pid keeps test processes running side by side apart, and the serial keeps tables within one
// process apart.
std::string uniqueSuffix() {
    static int serial = 0;
    return ".test" + std::to_string(getpid()) + "_" + std::to_string(++serial);
}

// A second client: the monitor_child program with its standard input and output on pipes.
class MonitorChild {
  public:
    // On failure pid_ stays -1, which attach() turns into a test failure.
    MonitorChild() {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the order added: first the pipe ends become descriptors 0 and 1,
        // then the four originals are closed. A leftover write end of its own input would keep the
        // child from ever seeing end of file there.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        char program[] = ZQ_MONITOR_CHILD;
        char* argv[] = {program, nullptr};
        // posix_spawn returns an error number, and after a failure the pid it was given cannot be
        // relied on, hence the reset to -1.
        if (posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If it kept the write end of fromChild, readLine()
        // would wait for the guard time instead of seeing end of file when the child dies.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    // A child still running is killed and reaped here; after quit() or kill() pid_ is -1 and
    // nothing is signalled.
    ~MonitorChild() {
        close(in_);
        if (pid_ > 0) kill();
        close(out_);
    }
    // A copy would close the same descriptors and kill the same child a second time.
    MonitorChild(const MonitorChild&) = delete;
    MonitorChild& operator=(const MonitorChild&) = delete;

    // Gives -1 after a failed spawn, quit() or kill(), so read it while the child is still
    // running.
    pid_t pid() const { return pid_; }

    // Returns void because ASSERT_EQ needs it. A short write counts as a failure; it is not
    // continued.
    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of the child's answer; "" when it ended or hung.
    std::string readLine() {
        // A read may bring part of a line or several lines. Whatever follows the first newline
        // stays in buffer_ for the next call: from "a\nb" this returns "a" and keeps "b" until its
        // newline arrives.
        for (;;) {
            size_t newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            // The guard time starts anew for each chunk. When the child has ended, poll returns at
            // once and the read below gives 0.
            if (poll(&p, 1, kGuardMs) <= 0) return "";
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, n);
        }
    }

    // Fits commands answered by one line; further lines, as from "list", are fetched with
    // readLine(). For a command whose answer is held back, use send() alone.
    std::string ask(const std::string& line) {
        send(line);
        return readLine();
    }

    void quit() {
        send("quit");
        int status = 0;
        // Once this returns the child has exited and been reaped, so tests may count on its no
        // longer being attached.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Ends the child at once; its termination event has no one left to remove it.
    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is really dead on return, so a lock it held is already
        // abandoned when the test goes on.
        waitpid(pid_, &status, 0);
        // The name is built from pid_, so this has to come before pid_ is cleared.
        sem_unlink(termEventName(pid_).c_str());
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

class JobMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        suffix_ = uniqueSuffix();
        // Must precede monInit, which attaches under the suffix then in force.
        monSetNameSuffix(suffix_.c_str());
        monInit();
        monGetHandles(&mutex_, &table_);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use both
        // handles without checking them.
        ASSERT_NE(table_, nullptr);
        ASSERT_NE(mutex_->load(), nullptr);
    }
    void TearDown() override {
        // Called while this test's suffix is still set, because the call itself takes no name.
        monUnlinkObjects();
        monSetNameSuffix("");
    }

    // A second client attached to this test's table.
    void attach(MonitorChild& child) {
        // A failed pipe or spawn shows up here as pid -1.
        ASSERT_GT(child.pid(), 0);
        ASSERT_EQ(child.ask("init\t" + suffix_), "ready 1");
    }

    // The child appends its queued row on its first pass: watch the table until it shows.
    Row waitForRowOf(pid_t pid) {
        auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        // Polls rather than sleeping for a fixed time, so the test goes on as soon as the row
        // appears, however slow the child is.
        while (std::chrono::steady_clock::now() < guard) {
            for (const Row& r : tableRows()) {
                if (r.pid == pid) return r;
            }
            sched_yield();
        }
        ADD_FAILURE() << "no row of process " << pid;
        // The empty row has pid 0 and state 0, so a caller's comparison fails as well.
        return {};
    }

    std::string suffix_;
    // Points to the monitor's atomic pointer, not to a mutex, so each load() gives the mutex in
    // use at that moment.
    const std::atomic<pthread_mutex_t*>* mutex_ = nullptr;
    // Belongs to the current attachment; after attaching again it has to be fetched anew with
    // monGetHandles.
    MonitorTable* table_ = nullptr;
};

// Uses plain TEST, since the fixture would attach the process before the body runs.
TEST(JobMonitorDetached, EveryOperationDoesNothing) {
    monSetNameSuffix(uniqueSuffix().c_str());  // detached until monInit
    EXPECT_EQ(monWaitRunSlot(getpid(), "job", 2), kMonSlotDetached);
    monRegisterProcessUtf8(getpid(), "job", "Running", "/jobs/run1", 1, 1);
    monAppendEntry("job", "notice", 0x10);
    // Outputs start with values other than the expected ones, so a call that returned without
    // writing them would fail.
    int counter2 = 5, counter1 = 5;
    monGetCounters("job", "/jobs/run1", &counter2, &counter1);
    EXPECT_EQ(counter2, 0);
    EXPECT_EQ(counter1, 0);
    char job[kMonitorTextSize] = "junk", status[kMonitorTextSize] = "junk";
    EXPECT_EQ(monTakeNoticeFor(job, status, 0), 0);
    EXPECT_STREQ(job, "");
    EXPECT_STREQ(status, "");
    int count = 5, pending = 0, size = 5;
    EXPECT_TRUE(monSnapshot(&count, &pending, &size).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(monGetPendingFlag(), 0);
    EXPECT_EQ(monHasNotice(0), 0);
    monSetNameSuffix("");
}

TEST_F(JobMonitor, RegisterFindsTheEntryByItsExactKey) {
    int count = -1, pending = -1, size = -1;
    EXPECT_TRUE(monSnapshot(&count, &pending, &size).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(size, 3088);

    struct Step {
        int pid;
        const char *job, *path, *status;
        int add2, add1;
    };
    const Step kSteps[] = {
        {101, "Job", "/jobs/run1", "Running", 5, 1},
        {102, "Job", "/jobs/run1", "Conform.", 7, 2},  // same key: same row, counters add up
        {103, "Job", "/jobs/run2", "Running", 0, 0},   // another folder
        {104, "job", "/jobs/run1", "Running", 1, 1},   // keys are case-sensitive
        {105, "wrap", "/jobs/w", "Running", INT_MAX, 0},
        {106, "wrap", "/jobs/w", "Running", 1, 0},
    };
    // The call takes status before path and the counter2 amount before the counter1 amount, unlike
    // the rows compared below.
    for (const Step& s : kSteps) monRegisterProcess(s.pid, s.job, s.status, s.path, s.add2, s.add1);
    // Six calls leave four rows. Pid 102 has the same job and path as 101, so it takes over row 0
    // with its pid and status, and the counters become 1 + 2 = 3 and 5 + 7 = 12. In the last row
    // INT_MAX + 1 wraps to INT_MIN.
    const std::vector<Row> expected = {
        {102, "Job", "/jobs/run1", "Conform.", 0, 3, 12},
        {103, "Job", "/jobs/run2", "Running", 0, 0, 0},
        {104, "job", "/jobs/run1", "Running", 0, 1, 1},
        {106, "wrap", "/jobs/w", "Running", 0, 0, INT_MIN},
    };
    EXPECT_EQ(tableRows(), expected);

    struct Lookup {
        const char *job, *path;
        int counter2, counter1;
    };
    const Lookup kLookups[] = {
        {"Job", "/jobs/run1", 12, 3},
        {"job", "/jobs/run1", 1, 1},
        {"JOB", "/jobs/run1", 0, 0},
        {"Job", "/jobs/run1/", 0, 0},
    };
    for (const Lookup& l : kLookups) {
        // Starting at 99 shows that a lookup that finds nothing writes 0 to both outputs.
        int counter2 = 99, counter1 = 99;
        monGetCounters(l.job, l.path, &counter2, &counter1);
        EXPECT_EQ(counter2, l.counter2) << l.job << " " << l.path;
        EXPECT_EQ(counter1, l.counter1) << l.job << " " << l.path;
    }

    monResetCountersUtf8("Job", "/jobs/run2", 40, 30);
    // No entry has this key, and the final count of 4 shows that a reset does not create one.
    monResetCounters("nope", "/jobs/run2", 1, 1);
    int counter2 = 0, counter1 = 0;
    monGetCountersUtf8("Job", "/jobs/run2", &counter2, &counter1);
    EXPECT_EQ(counter2, 40);
    EXPECT_EQ(counter1, 30);
    EXPECT_EQ(entryCountNow(), 4);
}

TEST_F(JobMonitor, StampedEntryCarriesTheTime) {
    // Taking the time on both sides brackets the stamp without assuming how long the calls take.
    time_t before = time(nullptr);
    monRegisterProcessUtf8(7, "stamp", "Running", "/jobs/s", 3, 4);
    // Same job and path, so the stamp overwrites the row just registered: pid and counter1 drop
    // from 7 and 4 to 0, and counter2 holds the time instead of 3.
    monRegisterStamped("stamp", "/jobs/s", "Done");
    time_t after = time(nullptr);
    std::vector<Row> rows = tableRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].pid, 0);
    EXPECT_EQ(rows[0].statusText, "Done");
    EXPECT_EQ(rows[0].state, kMonStamped);
    EXPECT_EQ(rows[0].counter1, 0);
    EXPECT_GE(rows[0].counter2, before);
    EXPECT_LE(rows[0].counter2, after);
}

TEST_F(JobMonitor, FullTableTakesNoNewKey) {
    for (int i = 0; i < kMonitorMaxEntries; ++i) {
        monRegisterProcessUtf8(1000 + i, ("job" + std::to_string(i)).c_str(), "Running", "/jobs", 0, 0);
    }
    ASSERT_EQ(entryCountNow(), 30);
    monRegisterProcessUtf8(2000, "extra", "Running", "/jobs", 0, 0);
    monRegisterStamped("stamped", "/jobs", "Done");
    monAppendEntry("notice", "text", 0x10);
    // With no room for a row the caller is let through at once rather than made to wait.
    EXPECT_EQ(monWaitRunSlot(getpid(), "slotted", 1), kMonSlotGo);
    // A key already present needs no new row, so this still updates row 7 in the full table.
    monRegisterProcessUtf8(2007, "job7", "Again", "/jobs", 1, 1);

    std::vector<Row> rows = tableRows();
    ASSERT_EQ(rows.size(), 30u);
    for (const Row& r : rows) {
        EXPECT_TRUE(r.jobName.rfind("job", 0) == 0) << r;
    }
    EXPECT_EQ(rows[7], (Row{2007, "job7", "/jobs", "Again", 0, 1, 1}));
    // The notice that found no room must not raise the flag either.
    EXPECT_EQ(monGetPendingFlag(), 0);
}

TEST_F(JobMonitor, RemoveClosesTheGap) {
    // counter2 gets the letter's character code, a mark that shows later whether a row's numbers
    // moved along with its name.
    for (const char* job : {"A", "B", "C"}) monRegisterProcessUtf8(1, job, "Running", "/jobs", job[0], 0);
    struct Step {
        const char *job, *path;
        const char* after;  // job names in row order
    };
    // The steps build on each other: ABC loses A, three removals match nothing, D goes to the end,
    // and removing C moves D up behind B.
    const Step kSteps[] = {
        {"A", "/jobs", "BC"},       // row 0 of three
        {"A", "/jobs", "BC"},       // gone already
        {"b", "/jobs", "BC"},       // case-sensitive
        {"B", "/other", "BC"},      // another folder
        {nullptr, nullptr, "BCD"},  // register D
        {"C", "/jobs", "BD"},       // a middle row
    };
    for (const Step& s : kSteps) {
        if (s.job) {
            monRemoveEntry(s.job, s.path);
        } else {
            monRegisterProcessUtf8(1, "D", "Running", "/jobs", 'D', 0);
        }
        EXPECT_EQ(jobNames(), s.after) << (s.job ? s.job : "register D");
    }
    // Rows move whole.
    std::vector<Row> rows = tableRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].counter2, 'B');
    EXPECT_EQ(rows[1].counter2, 'D');
    monRemoveEntryUtf8("B", "/jobs");
    monRemoveEntryUtf8("D", "/jobs");
    EXPECT_EQ(entryCountNow(), 0);
}

TEST_F(JobMonitor, NoticesAreTakenInOrderPastLiveForeignOwners) {
    const int self = getpid();
    // The parent process stands in for a live process other than this one.
    const int liveForeign = getppid();
    char job[kMonitorTextSize], status[kMonitorTextSize];

    // No notice in the table: nothing taken, outputs empty, the flag cleared.
    struct Empty {
        bool withProcessRow;
    };
    // The second round adds a row with state 0, which is not a notice and must be left alone.
    for (Empty e : {Empty{false}, Empty{true}}) {
        if (e.withProcessRow) monRegisterProcessUtf8(self, "proc", "Running", "/jobs", 0, 0);
        // Set by hand, so the 0 checked below can only come from the take itself clearing the
        // flag.
        table_->pendingFlag = 1;
        strcpy(job, "junk");
        strcpy(status, "junk");
        EXPECT_EQ(monTakeNotice(job, status), 0);
        EXPECT_STREQ(job, "");
        EXPECT_STREQ(status, "");
        EXPECT_EQ(monGetPendingFlag(), 0);
    }

    monAppendEntry("n1", "first", 0x10);
    EXPECT_EQ(monGetPendingFlag(), 1);
    monAppendEntryPid("n2", "second", 0x20, liveForeign);
    monAppendEntry("n1", "again", 0x10);  // no match is looked for
    // Row 0 is "proc". A notice appended without a pid gets pid 0 and an empty path.
    EXPECT_EQ(tableRows()[1], (Row{0, "n1", "", "first", 0x10, 0, 0}));
    EXPECT_EQ(monHasNotice(self), 1);

    struct Take {
        bool filtered;
        int owner;
        int state;
        const char *job, *status;
        int pendingAfter;
    };
    // The table starts with n1 "first", n2, n1 "again". The flag tells whether any notice stands,
    // not whether this caller may take one: after the third take returns nothing it is still 1
    // because of n2, and it falls to 0 once owner 0 has taken n2.
    const Take kTakes[] = {
        {false, 0, 0x10, "n1", "first", 1},
        {true, self, 0x10, "n1", "again", 1},  // passes over n2 of a live process
        {true, self, 0, "", "", 1},            // n2 still stands
        {true, 0, 0x20, "n2", "second", 0},    // owner 0 takes any
        {false, 0, 0, "", "", 0},
    };
    for (const Take& t : kTakes) {
        int state = t.filtered ? monTakeNoticeFor(job, status, t.owner) : monTakeNotice(job, status);
        EXPECT_EQ(state, t.state) << t.job;
        EXPECT_STREQ(job, t.job);
        EXPECT_STREQ(status, t.status);
        EXPECT_EQ(monGetPendingFlag(), t.pendingAfter) << t.job;
        // Only the second take matches. By then n2 alone is left, which is hidden from self but
        // visible to owner 0.
        if (t.state == 0x10 && t.filtered) {
            EXPECT_EQ(monHasNotice(self), 0);
            EXPECT_EQ(monHasNotice(0), 1);
        }
    }
    EXPECT_EQ(jobNames(), "proc");
}

TEST(JobMonitorLiveness, OnlyLiveForeignProcessesArePassedOver) {
    const int self = getpid();
    pid_t zombie = fork();
    // _exit leaves without running the exit handlers and buffer flushes inherited from the test
    // process.
    if (zombie == 0) _exit(0);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child a zombie, so its pid still exists during the
    // cases below.
    ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    pid_t reaped = fork();
    if (reaped == 0) _exit(0);
    ASSERT_EQ(waitpid(reaped, nullptr, 0), reaped);

    struct Case {
        int owner, pid, gone;
    };
    // Owner 0 treats any process as gone. For a real owner so are pid 0, its own pid, -1, a zombie
    // and a reaped child. Pid 1 counts as live, even where this process may not signal it.
    const Case kCases[] = {
        {0, getppid(), 1}, {self, 0, 1},      {self, self, 1},   {self, getppid(), 0},
        {self, 1, 0},      {self, zombie, 1}, {self, reaped, 1}, {self, -1, 1},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(monIsProcessGone(c.owner, c.pid), c.gone) << c.owner << " " << c.pid;
    // The zombie may be reaped only now, after the cases that depend on it.
    waitpid(zombie, nullptr, 0);
}

TEST_F(JobMonitor, RunSlotGoesAtOnceWhenFewEnoughStandBefore) {
    const int self = getpid();
    struct Case {
        const char* name;
        std::vector<Row> before;
        int slots;
        std::vector<Row> after;
    };
    // The call appends its own queued row, then tests the first row of that name: it goes when
    // fewer than `slots` rows before it are queued or running. In the second case only X stands
    // before J, and 1 < 2, so pid 2's row turns to Running while the caller's own row stays
    // Queued.
    const Case kCases[] = {
        {"empty table", {}, 1, {{self, "J", "", "Running", kMonRunning, 0, 0}}},
        {"earlier row of the same name is the one tested",
         {{1, "X", "", "Queued", kMonQueued, 0, 0},
          {2, "J", "", "Queued", kMonQueued, 0, 0},
          {3, "Y", "", "Running", kMonRunning, 0, 0}},
         2,
         {{1, "X", "", "Queued", kMonQueued, 0, 0},
          {2, "J", "", "Running", kMonRunning, 0, 0},
          {3, "Y", "", "Running", kMonRunning, 0, 0},
          {self, "J", "", "Queued", kMonQueued, 0, 0}}},
        {"rows after the tested row never count",
         {{2, "J", "", "Queued", kMonQueued, 0, 0},
          {3, "A", "", "Running", kMonRunning, 0, 0},
          {4, "B", "", "Running", kMonRunning, 0, 0}},
         1,
         {{2, "J", "", "Running", kMonRunning, 0, 0},
          {3, "A", "", "Running", kMonRunning, 0, 0},
          {4, "B", "", "Running", kMonRunning, 0, 0},
          {self, "J", "", "Queued", kMonQueued, 0, 0}}},
        {"rows without a slot bit do not count",
         {{3, "A", "", "Done", 0, 0, 0}, {4, "B", "", "Note", 0x10, 0, 0}},
         1,
         {{3, "A", "", "Done", 0, 0, 0},
          {4, "B", "", "Note", 0x10, 0, 0},
          {self, "J", "", "Running", 0x200, 0, 0}}},
    };
    for (const Case& c : kCases) {
        // Empties the table between cases by count alone; the next rows overwrite the old ones.
        table_->entryCount = 0;
        for (const Row& r : c.before)
            monAppendEntryPid(r.jobName.c_str(), r.statusText.c_str(), r.state, r.pid);
        EXPECT_EQ(monWaitRunSlot(self, "J", c.slots), kMonSlotGo) << c.name;
        EXPECT_EQ(tableRows(), c.after) << c.name;
    }
}

TEST_F(JobMonitor, PromoteMovesAQueuedEntryToTheHead) {
    const struct {
        const char* job;
        int pid, state;
    } kRows[] = {{"A", 11, kMonQueued}, {"B", 22, kMonRunning}, {"C", 33, 0}, {"D", 44, kMonQueued}};
    for (const auto& r : kRows) monAppendEntryPid(r.job, "x", r.state, r.pid);
    struct Step {
        int pid;
        const char* order;
    };
    // Each step starts from the order the last one left. Moving a row to the head shifts those
    // before it back by one and keeps their order: D in row 3 gives DABC, then A in row 1 gives
    // ADBC.
    const Step kSteps[] = {
        {22, "ABCD"},  // running, not queued
        {0, "ABCD"},   // no process
        {44, "DABC"},  // rows 0 to 2 move back
        {44, "DABC"},  // row 0 is never examined
        {11, "ADBC"},  // queued again in row 1
        {99, "ADBC"},  // no such process
    };
    for (const Step& s : kSteps) {
        monPromoteQueued(s.pid);
        EXPECT_EQ(jobNames(), s.order) << s.pid;
    }
}

TEST_F(JobMonitor, ValuesReadFromTheTableAreClamped) {
    monRegisterProcessUtf8(1, "keep", "Running", "/jobs", 0, 0);
    // A count beyond the array is read as 30, so the table acts as full: new keys are refused and
    // the stored 1000 stays, while an existing key is still found.
    table_->entryCount = 1000;
    EXPECT_EQ(entryCountNow(), 30);
    monRegisterProcessUtf8(2, "new", "Running", "/jobs", 0, 0);
    monAppendEntry("notice", "x", 0x10);
    EXPECT_EQ(table_->entryCount, 1000);
    EXPECT_EQ(monWaitRunSlot(getpid(), "slotted", 1), kMonSlotGo);
    monRegisterProcessUtf8(3, "keep", "Again", "/jobs", 0, 0);
    EXPECT_EQ(tableRows()[0].pid, 3);
    monRemoveEntryUtf8("keep", "/jobs");
    // Removal works from the clamped count and writes it back: 30 - 1 = 29.
    EXPECT_EQ(table_->entryCount, 29);

    // A negative count reads as 0, so the next registration lands in row 0 and stores 1.
    table_->entryCount = -7;
    EXPECT_EQ(entryCountNow(), 0);
    monRegisterProcessUtf8(4, "a", "Running", "/jobs", 0, 0);
    EXPECT_EQ(table_->entryCount, 1);
    EXPECT_EQ(tableRows()[0].jobName, "a");

    // Text fields another process left without their NUL.
    MonitorEntry& e = table_->entries[0];
    memset(e.jobName, 'x', sizeof e.jobName);
    memset(e.path, 'p', sizeof e.path);
    memset(e.statusText, 'y', sizeof e.statusText);
    // The two-byte character fills the last bytes, 1022 and 1023. The NUL needs byte 1023, so the
    // character is dropped whole and the status comes out as 1022 letters.
    memcpy(e.statusText + 1022, "\xc3\xa9", 2);
    e.state = 0x10;
    e.counter1 = 6;
    int counter2 = 0, counter1 = 0;
    // An unterminated field compares as its first 1023 bytes, so a key of that length matches.
    monGetCountersUtf8(std::string(1023, 'x').c_str(), std::string(1023, 'p').c_str(), &counter2, &counter1);
    EXPECT_EQ(counter1, 6);
    std::vector<char> job(kMonitorTextSize), status(kMonitorTextSize);
    EXPECT_EQ(monTakeNotice(job.data(), status.data()), 0x10);
    EXPECT_EQ(std::string(job.data()), std::string(1023, 'x'));
    EXPECT_EQ(std::string(status.data()), std::string(1022, 'y'));
}

TEST_F(JobMonitor, LongTextsAreCutAtACharacterBoundary) {
    struct Case {
        const char* text;
        int size;
        const char* out;
        int written;
    };
    // Both the size and the result count the NUL. "a" plus a two-byte character needs 4 bytes, so
    // size 3 yields "a" and 2; a three-byte character in size 3 leaves just the NUL, result 1. A
    // null text or size 0 gives 0.
    const Case kCases[] = {
        {"abc", 10, "abc", 4},      {"abcdef", 4, "abc", 4},
        {"a\xc3\xa9", 3, "a", 2},   {"a\xc3\xa9", 4, "a\xc3\xa9", 4},
        {"\xe2\x82\xac", 3, "", 1}, {nullptr, 10, nullptr, 0},
        {"abc", 0, nullptr, 0},
    };
    for (const Case& c : kCases) {
        // The filler means the text matches only if the call wrote the NUL itself.
        std::vector<char> out(16, '#');
        EXPECT_EQ(monToUtf8(c.text, out.data(), c.size), c.written) << (c.text ? c.text : "(null)");
        if (c.out) {
            EXPECT_STREQ(out.data(), c.out);
        }
    }

    // A name of more than one field is stored cut, and the same long name still finds the entry.
    std::string longName = std::string(1022, 'a') + "\xc3\xa9" + std::string(500, 'b');
    monRegisterProcess(1, longName.c_str(), "Running", "/jobs", 8, 9);
    // The field holds 1023 bytes of text. After 1022 letters one byte is left, too little for the
    // two-byte character, so the cut falls before it.
    EXPECT_EQ(tableRows()[0].jobName, std::string(1022, 'a'));
    int counter2 = 0, counter1 = 0;
    monGetCounters(longName.c_str(), "/jobs", &counter2, &counter1);
    EXPECT_EQ(counter2, 8);
    EXPECT_EQ(counter1, 9);
}

TEST_F(JobMonitor, TwoProcessesSeeEachOthersEntries) {
    const int self = getpid();
    monRegisterProcessUtf8(self, "parentJob", "Running", "/jobs/parent", 0, 0);

    MonitorChild child;
    attach(child);
    const int childPid = child.pid();
    // The amounts go out as counter2 then counter1, while "list" prints state, counter1, counter2,
    // hence the 3 before the 7 below.
    EXPECT_EQ(child.ask("register\tchildJob\t/jobs/child\tConform.\t7\t3"), "ok");
    std::vector<std::string> listed;
    // An empty line also ends the loop, so a dead or hung child cannot keep it going.
    for (std::string line = child.ask("list"); line != "end" && !line.empty(); line = child.readLine()) {
        listed.push_back(line);
    }
    const std::vector<std::string> expected = {
        std::to_string(self) + "\tparentJob\t/jobs/parent\tRunning\t0\t0\t0",
        std::to_string(childPid) + "\tchildJob\t/jobs/child\tConform.\t0\t3\t7",
    };
    EXPECT_EQ(listed, expected);
    child.quit();

    // The entry of the ended child stays; a launcher takes over its counters.
    int counter2 = 0, counter1 = 0;
    monGetCounters("childJob", "/jobs/child", &counter2, &counter1);
    EXPECT_EQ(counter2, 7);
    EXPECT_EQ(counter1, 3);
    // The counters were read above, before this clears them. The entry then comes back under
    // another path with the old counter2 of 7, while counter1 starts again at 0.
    monResetCounters("childJob", "/jobs/child", 0, 0);
    monRemoveEntry("childJob", "/jobs/child");
    monRegisterProcess(self, "childJob", "Conform.", "/jobs/parent", counter2, 0);
    const std::vector<Row> rows = {
        {self, "parentJob", "/jobs/parent", "Running", 0, 0, 0},
        {self, "childJob", "/jobs/parent", "Conform.", 0, 0, 7},
    };
    EXPECT_EQ(tableRows(), rows);
}

TEST_F(JobMonitor, TableLastsWhileSomeProcessIsAttached) {
    monRegisterProcessUtf8(1, "kept", "Running", "/jobs", 0, 0);
    MonitorChild child;
    attach(child);
    // Setting the suffix detaches this process even though the name is the same, and monInit
    // attaches again. Both handles are fetched anew because the old ones belong to the earlier
    // attachment.
    auto reattach = [this] {
        monSetNameSuffix(suffix_.c_str());
        monInit();
        monGetHandles(&mutex_, &table_);
    };
    // The child stays attached meanwhile, so the table and its row survive.
    reattach();
    EXPECT_EQ(jobNames(), "kept");
    // The child has to be gone before the next reattach, or the table would still have a client
    // and keep its row.
    child.quit();
    reattach();
    EXPECT_EQ(jobNames(), "");
    EXPECT_EQ(monGetPendingFlag(), 0);
    // The first process to attach alone starts a table as new: every byte 0, old rows too.
    const auto* bytes = reinterpret_cast<const unsigned char*>(table_);
    // A count of 0 alone would hide leftover row contents, so every byte of the structure is
    // counted.
    EXPECT_EQ(std::count(bytes, bytes + sizeof(MonitorTable), 0), static_cast<long>(sizeof(MonitorTable)));
}

TEST_F(JobMonitor, RunSlotWaitsUntilASlotIsFree) {
    monAppendEntryPid("other1", "Queued", kMonQueued, 0);
    monAppendEntryPid("other2", "Running", kMonRunning, 0);
    MonitorChild child;
    attach(child);
    // Sent without waiting for an answer, which comes only when a slot frees up. Two rows stand
    // before "mine" and 2 is not below 2, so the child has to wait.
    child.send("slot\tmine\t2");
    Row queued = waitForRowOf(child.pid());
    EXPECT_EQ(queued, (Row{child.pid(), "mine", "", "Queued", kMonQueued, 0, 0}));

    // Leaves one row before "mine", and 1 < 2 lets the child go.
    monRemoveEntryUtf8("other1", "");
    EXPECT_EQ(child.readLine(), "slot 64");
    EXPECT_EQ(tableRows().back(), (Row{child.pid(), "mine", "", "Running", kMonRunning, 0, 0}));
    child.quit();
}

TEST_F(JobMonitor, RunSlotWithNoSlotsEndsOnlyOnTermination) {
    MonitorChild child;
    attach(child);
    // No count of earlier rows is below 0, so even an otherwise empty table never lets this child
    // go.
    child.send("slot\tmine\t0");
    EXPECT_EQ(waitForRowOf(child.pid()).state, kMonQueued);
    // Opened without O_CREAT, so this succeeds only if the event already exists; the row was
    // awaited first for that reason.
    sem_t* event = sem_open(termEventName(child.pid()).c_str(), 0);
    ASSERT_NE(event, SEM_FAILED);
    sem_post(event);
    sem_close(event);
    EXPECT_EQ(child.readLine(), "slot 16");
    // Ending the wait leaves the row in the table, still queued.
    EXPECT_EQ(tableRows(), (std::vector<Row>{{child.pid(), "mine", "", "Queued", kMonQueued, 0, 0}}));
    child.quit();
}

TEST_F(JobMonitor, LockOfAKilledHolderStaysUsable) {
    {
        MonitorChild child;
        attach(child);
        ASSERT_EQ(child.ask("lock"), "locked");
        child.kill();
    }
    // The first call meets the lock of a dead owner and has to mend it; the second shows that it
    // then works normally.
    monRegisterProcessUtf8(1, "first", "Running", "/jobs", 0, 0);
    monRegisterProcessUtf8(2, "second", "Running", "/jobs", 0, 0);
    EXPECT_EQ(jobNames(), "firstsecond");

    // A party that took the abandoned lock and gave it back unmended leaves it unrecoverable; the operations
    // that reopen the lock mend it.
    {
        MonitorChild child;
        attach(child);
        ASSERT_EQ(child.ask("lock"), "locked");
        child.kill();
    }
    pthread_mutex_t* mutex = mutex_->load();
    // Taken directly, outside the monitor. Unlocking without pthread_mutex_consistent makes every
    // later lock attempt fail with ENOTRECOVERABLE.
    ASSERT_EQ(pthread_mutex_lock(mutex), EOWNERDEAD);
    pthread_mutex_unlock(mutex);
    // This registration cannot get the lock and leaves no row, which is why "lost" is absent from
    // the final names. The take that follows reopens the lock, so "mended" goes in.
    monRegisterProcessUtf8(3, "lost", "Running", "/jobs", 0, 0);
    char job[kMonitorTextSize], status[kMonitorTextSize];
    EXPECT_EQ(monTakeNotice(job, status), 0);
    monRegisterProcessUtf8(4, "mended", "Running", "/jobs", 0, 0);
    EXPECT_EQ(jobNames(), "firstsecondmended");
}

}  // namespace
