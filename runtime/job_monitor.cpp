// Client side of the job monitor: the table in POSIX shared memory under a robust process-shared mutex.
//
// Protocol beside the table's layout: the mutex lives in its own shared-memory object, initialised once under
// a file lock on that object; every attached process holds a shared file lock on the table object for its
// life, so that a process that finds no other holder starts with an empty table, as the table would have gone
// with the last process that had it open.
#include "runtime/job_monitor.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "runtime/signal_traps.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the monitor table is a little-endian format"
#endif

namespace {

enum : int { kWaitShortMs = 1000, kWaitLongMs = 5000, kSlotPollMs = 3000 };
enum : size_t { kMaxSuffix = 64, kTextMax = kMonitorTextSize - 1 };

constexpr const char* kMutexBase = "TESSELLARION_MONITOR_MUTEX_V3";
constexpr const char* kBufferBase = "TESSELLARION_MONITOR_BUFFER_V3";
constexpr uint32_t kLockReady = 0x334e4f4d;  // "MON3": the mutex of the object is initialised

// The lock object: the mutex first, so that the mutex's address is the mapping's.
struct SharedLock {
    pthread_mutex_t mutex;
    uint32_t ready;
};

// Set by monInit before other threads use the monitor, then only read; a failed wait may replace the mutex.
std::atomic<pthread_mutex_t*> g_mutex{nullptr};
std::atomic<MonitorTable*> g_table{nullptr};
std::atomic<void*> g_termEvent{nullptr};
int g_tableFd = -1;  // kept open for the shared file lock that marks this process as attached
dev_t g_lockDev = 0;
ino_t g_lockIno = 0;
std::mutex g_reopenGuard;  // threads that reopen the lock at once
sem_t* g_ownEvent = nullptr;
char g_ownEventName[64];
std::string g_suffix;  // changed only by tests

class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

std::string objectName(const char* base) {
    return std::string("/") + base + "." + std::to_string(geteuid()) + g_suffix;
}

int fileLock(int fd, int operation) {
    int rc;
    while ((rc = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Another user's object under our name is never used.
bool statOwn(int fd, struct stat* st) {
    return fstat(fd, st) == 0 && st->st_uid == geteuid();
}

timespec deadlineAfter(int ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

bool initMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

struct LockMapping {
    SharedLock* lock = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Creation and initialisation happen under the object's file lock: a later opener waits there until the mutex
// is ready, and does the work itself when the creator died half-way. With `repair`, a mutex left
// unrecoverable (a holder died and the next owner unlocked without marking it consistent) is initialised
// again.
LockMapping openLockObject(bool repair) {
    std::string name = objectName(kMutexBase);
    UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT, 0600));
    struct stat st {};
    if (fd.get() < 0 || !statOwn(fd.get(), &st) || fileLock(fd.get(), LOCK_EX) != 0) return {};
    // The mapping keeps the open file, and with it the file lock, past the descriptor's close.
    struct Unlock {
        int fd;
        ~Unlock() { flock(fd, LOCK_UN); }
    } unlock{fd.get()};
    if (fstat(fd.get(), &st) != 0) return {};
    if (st.st_size < static_cast<off_t>(sizeof(SharedLock)) && ftruncate(fd.get(), sizeof(SharedLock)) != 0) {
        return {};
    }
    void* p = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return {};
    auto* lock = static_cast<SharedLock*>(p);
    bool ready = __atomic_load_n(&lock->ready, __ATOMIC_ACQUIRE) == kLockReady;
    if (ready && repair) {
        int rc = pthread_mutex_trylock(&lock->mutex);
        if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&lock->mutex);
        if (rc == 0) {
            pthread_mutex_unlock(&lock->mutex);
        } else if (rc == ENOTRECOVERABLE) {
            pthread_mutex_destroy(&lock->mutex);
            ready = false;
        }
    }
    if (!ready) {
        if (!initMutex(&lock->mutex)) {
            munmap(p, sizeof(SharedLock));
            return {};
        }
        __atomic_store_n(&lock->ready, kLockReady, __ATOMIC_RELEASE);
    }
    return {lock, st.st_dev, st.st_ino};
}

// Called with the mutex held, so that the test for other holders and the taking of our own file lock are one
// step for every attaching process.
MonitorTable* openTable() {
    std::string name = objectName(kBufferBase);
    UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    bool created = fd.get() >= 0;
    if (!created && errno == EEXIST) fd.reset(shm_open(name.c_str(), O_RDWR, 0));
    struct stat st {};
    if (fd.get() < 0 || !statOwn(fd.get(), &st)) return nullptr;
    if (st.st_size < static_cast<off_t>(sizeof(MonitorTable)) &&
        ftruncate(fd.get(), sizeof(MonitorTable)) != 0) {
        return nullptr;
    }
    // With no other process attached the table starts empty, as a mapping that nobody holds any more
    // would. Cut to nothing and grown again rather than cleared through the mapping, which would touch
    // every page of it.
    const bool alone = fileLock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (alone && !created &&
        (ftruncate(fd.get(), 0) != 0 || ftruncate(fd.get(), sizeof(MonitorTable)) != 0)) {
        return nullptr;
    }
    if (fileLock(fd.get(), LOCK_SH) != 0) return nullptr;
    void* p = mmap(nullptr, sizeof(MonitorTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return nullptr;
    g_tableFd = fd.release();
    return static_cast<MonitorTable*>(p);
}

void detach() {
    if (MonitorTable* table = g_table.exchange(nullptr)) munmap(table, sizeof(MonitorTable));
    if (g_tableFd >= 0) close(g_tableFd);
    g_tableFd = -1;
    if (pthread_mutex_t* mutex = g_mutex.exchange(nullptr)) munmap(mutex, sizeof(SharedLock));
}

void removeOwnEvent() {
    if (g_ownEventName[0]) sem_unlink(g_ownEventName);
}

// The termination watcher's event, or our own of the same name when no watcher runs.
void* takeTermEvent() {
    if (void* event = getTermEvent()) return event;
    if (!g_ownEvent) {
        snprintf(g_ownEventName, sizeof g_ownEventName, "%s", termEventName(getpid()).c_str());
        // A stale event of a dead process with our id must not end this job.
        sem_unlink(g_ownEventName);
        sem_t* event = sem_open(g_ownEventName, O_CREAT | O_EXCL, 0600, 0);
        if (event == SEM_FAILED) {
            g_ownEventName[0] = '\0';
            return nullptr;
        }
        g_ownEvent = event;
        atexit(removeOwnEvent);
    }
    return g_ownEvent;
}

enum class Wait { kOwned, kTimedOut, kFailed };

Wait lockMutex(pthread_mutex_t* mutex, int ms) {
    timespec deadline = deadlineAfter(ms);
    int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    if (rc == EOWNERDEAD) {
        // The holder died with the lock: keep the lock usable and take the table as it was left.
        rc = pthread_mutex_consistent(mutex);
    }
    if (rc == 0) return Wait::kOwned;
    return rc == ETIMEDOUT ? Wait::kTimedOut : Wait::kFailed;
}

// After a failed wait: open the lock again by name. A mapping that is replaced stays mapped, as another
// thread may still be using it.
void reopenMutex() {
    std::lock_guard<std::mutex> guard(g_reopenGuard);
    LockMapping reopened = openLockObject(true);
    if (!reopened.lock) {
        g_mutex.store(nullptr);
        return;
    }
    if (g_mutex.load() && reopened.dev == g_lockDev && reopened.ino == g_lockIno) {
        munmap(reopened.lock, sizeof(SharedLock));
        return;
    }
    g_lockDev = reopened.dev;
    g_lockIno = reopened.ino;
    g_mutex.store(&reopened.lock->mutex);
}

// The monitor's mutex held for one operation on the table; not owned when the client is detached or the wait
// failed.
class TableLock {
  public:
    TableLock(int waitMs, bool reopenOnFailure) {
        table_ = g_table.load();
        if (!table_) return;
        mutex_ = g_mutex.load();
        Wait wait = mutex_ ? lockMutex(mutex_, waitMs) : Wait::kFailed;
        if (wait == Wait::kOwned) {
            owned_ = true;
        } else if (wait == Wait::kFailed && reopenOnFailure) {
            reopenMutex();
        }
    }
    ~TableLock() {
        if (owned_) pthread_mutex_unlock(mutex_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    explicit operator bool() const { return owned_; }
    MonitorTable& table() const { return *table_; }

  private:
    MonitorTable* table_ = nullptr;
    pthread_mutex_t* mutex_ = nullptr;
    bool owned_ = false;
};

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Length of a text cut to at most `limit` bytes without splitting a UTF-8 character (a run of stray
// continuation bytes costs at most three more).
size_t fitLength(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t n = limit;
    for (int k = 0; k < 3 && n > 0 && isContinuation(text[n]); ++k) --n;
    return n;
}

// A caller's text as it is stored and compared.
std::string keyText(const char* text) {
    if (!text) return {};
    return std::string(text, fitLength(text, strlen(text), kTextMax));
}

// A field of the shared table, which another process may have left without its NUL.
std::string_view fieldText(const char (&field)[kMonitorTextSize]) {
    return std::string_view(field, fitLength(field, strnlen(field, kMonitorTextSize), kTextMax));
}

void storeText(char (&field)[kMonitorTextSize], std::string_view text) {
    memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

void copyOut(char* out, const char (&field)[kMonitorTextSize]) {
    std::string_view text = fieldText(field);
    memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
}

// The count as the rows of the table can hold it.
int entryCount(const MonitorTable& table) {
    return std::clamp<int32_t>(table.entryCount, 0, kMonitorMaxEntries);
}

void setPendingFlag(MonitorTable& table, int32_t value) {
    __atomic_store_n(&table.pendingFlag, value, __ATOMIC_RELAXED);
}

int findEntry(const MonitorTable& table, int count, std::string_view jobName, std::string_view path) {
    for (int i = 0; i < count; ++i) {
        const MonitorEntry& e = table.entries[i];
        if (fieldText(e.jobName) == jobName && fieldText(e.path) == path) return i;
    }
    return -1;
}

void removeRow(MonitorTable& table, int count, int row) {
    memmove(&table.entries[row], &table.entries[row + 1], (count - 1 - row) * sizeof(MonitorEntry));
    table.entryCount = count - 1;
}

// Fills the free row at `count`; false when the table is full.
MonitorEntry* appendRow(MonitorTable& table, int count, int pid, std::string_view jobName,
                        std::string_view statusText, int state) {
    if (count >= kMonitorMaxEntries) return nullptr;
    MonitorEntry& e = table.entries[count];
    memset(&e, 0, sizeof e);
    e.pid = pid;
    storeText(e.jobName, jobName);
    storeText(e.statusText, statusText);
    e.state = state;
    table.entryCount = count + 1;
    return &e;
}

// Counters are carried values of another program: they wrap rather than overflow.
int32_t addWrapped(int32_t value, int amount) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(amount));
}

void registerEntry(int pid, const std::string& jobName, const std::string& statusText,
                   const std::string& path, int32_t state, int addCounter2, int addCounter1) {
    TableLock lock(kWaitLongMs, false);
    if (!lock) return;
    MonitorTable& table = lock.table();
    int count = entryCount(table);
    int row = findEntry(table, count, jobName, path);
    if (row < 0) {
        if (count == kMonitorMaxEntries) return;
        row = count;
        table.entryCount = count + 1;
        table.entries[row].counter1 = 0;
        table.entries[row].counter2 = 0;
    }
    MonitorEntry& e = table.entries[row];
    e.pid = pid;
    storeText(e.jobName, jobName);
    storeText(e.path, path);
    storeText(e.statusText, statusText);
    e.state = state;
    if (state == kMonStamped) {
        e.counter1 = 0;
        e.counter2 = static_cast<int32_t>(time(nullptr));
    } else {
        e.counter1 = addWrapped(e.counter1, addCounter1);
        e.counter2 = addWrapped(e.counter2, addCounter2);
    }
}

void appendEntry(const char* jobName, const char* statusText, int state, int pid) {
    std::string job = keyText(jobName), status = keyText(statusText);
    TableLock lock(kWaitLongMs, false);
    if (!lock) return;
    MonitorTable& table = lock.table();
    if (appendRow(table, entryCount(table), pid, job, status, state)) setPendingFlag(table, 1);
}

void removeEntry(const std::string& jobName, const std::string& path) {
    TableLock lock(kWaitLongMs, false);
    if (!lock) return;
    MonitorTable& table = lock.table();
    int count = entryCount(table);
    int row = findEntry(table, count, jobName, path);
    if (row >= 0) removeRow(table, count, row);
}

void getCounters(const std::string& jobName, const std::string& path, int* counter2, int* counter1) {
    TableLock lock(kWaitLongMs, false);
    if (!lock) return;
    const MonitorTable& table = lock.table();
    int row = findEntry(table, entryCount(table), jobName, path);
    if (row < 0) return;
    if (counter2) *counter2 = table.entries[row].counter2;
    if (counter1) *counter1 = table.entries[row].counter1;
}

void resetCounters(const std::string& jobName, const std::string& path, int counter2, int counter1) {
    TableLock lock(kWaitLongMs, false);
    if (!lock) return;
    MonitorTable& table = lock.table();
    int row = findEntry(table, entryCount(table), jobName, path);
    if (row < 0) return;
    table.entries[row].counter2 = counter2;
    table.entries[row].counter1 = counter1;
}

// A caller's text in the process's code page, as UTF-8 of at most one field.
std::string converted(const char* text) {
    char buffer[kMonitorTextSize];
    if (monToUtf8(text, buffer, sizeof buffer) == 0) return {};
    return buffer;
}

int takeNotice(char* jobName, char* statusText, bool filter, int ownerPid) {
    if (jobName) jobName[0] = '\0';
    if (statusText) statusText[0] = '\0';
    TableLock lock(kWaitShortMs, true);
    if (!lock) return 0;
    MonitorTable& table = lock.table();
    int count = entryCount(table);
    if (count == 0) {
        setPendingFlag(table, 0);
        return 0;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const MonitorEntry& e = table.entries[i];
        if (!(e.state & kMonNoticeMask) || (filter && !monIsProcessGone(ownerPid, e.pid))) continue;
        if (jobName) copyOut(jobName, e.jobName);
        if (statusText) copyOut(statusText, e.statusText);
        result = e.state;
        removeRow(table, count, i);
        --count;
        break;
    }
    bool remaining = std::any_of(table.entries, table.entries + count,
                                 [](const MonitorEntry& e) { return (e.state & kMonNoticeMask) != 0; });
    if (!remaining) setPendingFlag(table, 0);
    return result;
}

// A process that has ended but was not reaped yet counts as gone.
bool isZombie(int pid) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char buffer[512];
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = '\0';
    const char* end = strrchr(buffer, ')');
    if (!end || end[1] != ' ') return false;
    return end[2] == 'Z' || end[2] == 'X';
}

}  // namespace

void monInit() {
    detach();
    void* event = takeTermEvent();
    g_termEvent.store(event);
    if (!event) return;

    LockMapping lock = openLockObject(false);
    if (!lock.lock) return;
    pthread_mutex_t* mutex = &lock.lock->mutex;
    if (lockMutex(mutex, kWaitShortMs) != Wait::kOwned) {
        munmap(lock.lock, sizeof(SharedLock));
        return;
    }
    MonitorTable* table = openTable();
    pthread_mutex_unlock(mutex);
    if (!table) {
        munmap(lock.lock, sizeof(SharedLock));
        return;
    }
    g_lockDev = lock.dev;
    g_lockIno = lock.ino;
    g_mutex.store(mutex);
    g_table.store(table);
}

int monToUtf8(const char* text, char* out, int outSize) {
    if (!text || !out || outSize <= 0) return 0;
    size_t n = fitLength(text, strlen(text), static_cast<size_t>(outSize) - 1);
    memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n) + 1;
}

void monRegisterProcess(int pid, const char* jobName, const char* statusText, const char* path,
                        int addCounter2, int addCounter1) {
    std::string job = converted(jobName), status = converted(statusText), where = converted(path);
    registerEntry(pid, job, status, where, kMonRegistered, addCounter2, addCounter1);
}

void monRegisterProcessUtf8(int pid, const char* jobName, const char* statusText, const char* path,
                            int addCounter2, int addCounter1) {
    registerEntry(pid, keyText(jobName), keyText(statusText), keyText(path), kMonRegistered, addCounter2,
                  addCounter1);
}

void monRegisterStamped(const char* jobName, const char* path, const char* statusText) {
    registerEntry(0, keyText(jobName), keyText(statusText), keyText(path), kMonStamped, 0, 0);
}

void monAppendEntry(const char* jobName, const char* statusText, int state) {
    appendEntry(jobName, statusText, state, 0);
}

void monAppendEntryPid(const char* jobName, const char* statusText, int state, int pid) {
    appendEntry(jobName, statusText, state, pid);
}

void monRemoveEntry(const char* jobName, const char* path) {
    removeEntry(converted(jobName), converted(path));
}

void monRemoveEntryUtf8(const char* jobName, const char* path) {
    removeEntry(keyText(jobName), keyText(path));
}

void monGetCounters(const char* jobName, const char* path, int* counter2, int* counter1) {
    if (counter2) *counter2 = 0;
    if (counter1) *counter1 = 0;
    getCounters(converted(jobName), converted(path), counter2, counter1);
}

void monGetCountersUtf8(const char* jobName, const char* path, int* counter2, int* counter1) {
    if (counter2) *counter2 = 0;
    if (counter1) *counter1 = 0;
    getCounters(keyText(jobName), keyText(path), counter2, counter1);
}

void monResetCounters(const char* jobName, const char* path, int counter2, int counter1) {
    resetCounters(converted(jobName), converted(path), counter2, counter1);
}

void monResetCountersUtf8(const char* jobName, const char* path, int counter2, int counter1) {
    resetCounters(keyText(jobName), keyText(path), counter2, counter1);
}

int monHasNotice(int ownerPid) {
    TableLock lock(kWaitLongMs, false);
    if (!lock) return 0;
    const MonitorTable& table = lock.table();
    int count = entryCount(table);
    for (int i = 0; i < count; ++i) {
        const MonitorEntry& e = table.entries[i];
        if ((e.state & kMonNoticeMask) && monIsProcessGone(ownerPid, e.pid)) return 1;
    }
    return 0;
}

int monTakeNotice(char* jobName, char* statusText) {
    return takeNotice(jobName, statusText, false, 0);
}

int monTakeNoticeFor(char* jobName, char* statusText, int ownerPid) {
    return takeNotice(jobName, statusText, true, ownerPid);
}

int monWaitRunSlot(int pid, const char* jobName, int slots) {
    auto* event = static_cast<sem_t*>(g_termEvent.load());
    if (!event || !g_mutex.load() || !g_table.load()) return kMonSlotDetached;
    std::string job = keyText(jobName);
    bool queued = false;
    for (;;) {
        {
            TableLock lock(kWaitShortMs, true);
            if (lock) {
                MonitorTable& table = lock.table();
                int count = entryCount(table);
                if (!queued) {
                    if (count == kMonitorMaxEntries) return kMonSlotGo;
                    appendRow(table, count, pid, job, "Queued", kMonQueued);
                    ++count;
                    queued = true;
                }
                // The job goes when fewer than `slots` queued or running jobs of other names stand before it.
                int before = 0;
                for (int i = 0; i < count; ++i) {
                    MonitorEntry& e = table.entries[i];
                    if (!(e.state & kMonSlotMask)) continue;
                    if (fieldText(e.jobName) != job) {
                        ++before;
                    } else if (before < slots) {
                        storeText(e.statusText, "Running");
                        e.state = kMonRunning;
                        return kMonSlotGo;
                    }
                }
            }
        }
        // The whole pause between polls listens for the termination event, so a request ends the wait at
        // once.
        timespec deadline = deadlineAfter(kSlotPollMs);
        int rc;
        while ((rc = sem_clockwait(event, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
        if (rc == 0) return kMonSlotTerminated;
    }
}

void monPromoteQueued(int pid) {
    if (pid == 0) return;
    TableLock lock(kWaitShortMs, true);
    if (!lock) return;
    MonitorTable& table = lock.table();
    int count = entryCount(table);
    for (int i = 1; i < count; ++i) {
        const MonitorEntry& e = table.entries[i];
        if (e.pid != pid || e.state != kMonQueued) continue;
        MonitorEntry moved = e;
        memmove(&table.entries[1], &table.entries[0], i * sizeof(MonitorEntry));
        table.entries[0] = moved;
        return;
    }
}

std::vector<MonitorEntry> monSnapshot(int* entryCountOut, int* pendingFlag, int* entrySize) {
    if (entryCountOut) *entryCountOut = 0;
    if (entrySize) *entrySize = 0;
    TableLock lock(kWaitLongMs, false);
    if (!lock) return {};
    const MonitorTable& table = lock.table();
    int count = entryCount(table);
    if (entryCountOut) *entryCountOut = count;
    if (pendingFlag) *pendingFlag = table.pendingFlag;
    if (entrySize) *entrySize = sizeof(MonitorEntry);
    try {
        return std::vector<MonitorEntry>(table.entries, table.entries + count);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int monGetPendingFlag() {
    MonitorTable* table = g_table.load();
    return table ? __atomic_load_n(&table->pendingFlag, __ATOMIC_RELAXED) : 0;
}

void monGetHandles(const std::atomic<pthread_mutex_t*>** mutexHandle, MonitorTable** table) {
    if (mutexHandle) *mutexHandle = &g_mutex;
    if (table) *table = g_table.load();
}

int monIsProcessGone(int ownerPid, int pid) {
    if (ownerPid == 0 || pid == 0 || pid == ownerPid) return 1;
    // Not a process id: kill() would address a process group.
    if (pid < 0) return 1;
    if (kill(pid, 0) != 0) return errno == EPERM ? 0 : 1;
    return isZombie(pid) ? 1 : 0;
}

void monSetNameSuffix(const char* suffix) {
    detach();
    g_suffix = suffix ? std::string(suffix).substr(0, kMaxSuffix) : std::string();
    std::replace(g_suffix.begin(), g_suffix.end(), '/', '_');
}

void monUnlinkObjects() {
    shm_unlink(objectName(kBufferBase).c_str());
    shm_unlink(objectName(kMutexBase).c_str());
}
