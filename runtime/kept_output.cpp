// Job outputs that keep the text a write could not take and write it, in order, with the next text.
#include "runtime/kept_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/file_utils.h"
#include "runtime/messages.h"
#include "runtime/stderr_output.h"

namespace zq::runtime {
namespace {

// One kept output: the stdio stream's cookie. Used only under the stream's lock.
struct Keeper {
    std::string path;
    bool append = false;
    bool openLater = false;
    size_t limit = 0;
    int fd = -1;
    std::string held;       // text the file has not taken yet, in order
    size_t dropped = 0;     // bytes given up past the limit, noted once the held text is out
    int error = 0;          // the last failed write's (or open's)
    bool lineOpen = false;  // the last byte written ended no line
    FILE* stream = nullptr;
};

// What a closed output could not write, for the exit's report.
struct Unwritten {
    std::string path, text;
    int error = 0;
};

// The open kept outputs and the text closed ones left; made once and never freed, so a stream closed while
// static objects are destroyed still finds it.
struct Registry {
    std::mutex lock;
    std::vector<Keeper*> open;
    std::vector<Unwritten> closed;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Writes as much as the file takes; a refusal is remembered (and a full disk noted for the exit routine).
size_t writeOut(Keeper& k, const char* text, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(k.fd, text + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        k.error = n < 0 ? errno : EIO;
        noteWriteError(k.error);
        break;
    }
    if (done > 0) k.lineOpen = text[done - 1] != '\n';
    return done;
}

bool opened(Keeper& k) {
    if (k.fd >= 0) return true;
    if (!k.openLater) return false;
    k.fd = openJobFdForWrite(k.path.c_str(), k.append);
    if (k.fd < 0) k.error = errno;
    return k.fd >= 0;
}

// Stands on a line of its own: after text that ended no line it starts one.
std::string lostNote(const Keeper& k, size_t bytes, bool lineOpen) {
    return std::string(lineOpen ? "\n" : "") + " *** " + std::to_string(bytes) +
           " bytes of this output could not be written here: " + writeErrorText(k.error) + " ***\n";
}

// Writes the held text; true when nothing is held back any more.
bool drain(Keeper& k) {
    if (k.held.empty() && k.dropped == 0) return true;
    if (!opened(k)) return false;
    for (;;) {
        if (!k.held.empty()) {
            k.held.erase(0, writeOut(k, k.held.data(), k.held.size()));
            if (!k.held.empty()) return false;
        }
        if (k.dropped == 0) return true;
        try {
            k.held = lostNote(k, k.dropped, k.lineOpen);
        } catch (const std::bad_alloc&) {
            return false;
        }
        k.dropped = 0;
    }
}

// Holds text back; once anything was given up, all later text is too until the held text is out, so the
// note stands where the text went missing.
void hold(Keeper& k, const char* text, size_t size) {
    if (size == 0) return;
    if (k.dropped == 0 && k.held.size() + size <= k.limit) {
        try {
            k.held.append(text, size);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    k.dropped += size;
}

std::string takeHeld(Keeper& k) {
    std::string text;
    try {
        text = std::move(k.held);
        const bool lineOpen = text.empty() ? k.lineOpen : text.back() != '\n';
        if (k.dropped > 0) text += lostNote(k, k.dropped, lineOpen);
    } catch (const std::bad_alloc&) {
    }
    k.held.clear();
    k.dropped = 0;
    return text;
}

ssize_t keeperWrite(void* cookie, const char* text, size_t size) {
    Keeper& k = *static_cast<Keeper*>(cookie);
    size_t done = 0;
    if (drain(k) && opened(k)) done = writeOut(k, text, size);
    hold(k, text + done, size - done);
    // All of it is taken: stdio drops a buffer whose write reports a failure.
    return static_cast<ssize_t>(size);
}

int keeperClose(void* cookie) {
    auto* k = static_cast<Keeper*>(cookie);
    drain(*k);
    int result = 0;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        r.open.erase(std::remove(r.open.begin(), r.open.end(), k), r.open.end());
        if (!k->held.empty() || k->dropped > 0) {
            result = EOF;
            try {
                r.closed.push_back({k->path, takeHeld(*k), k->error});
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (k->fd >= 0 && ::close(k->fd) != 0) result = EOF;
    delete k;
    return result;
}

}  // namespace

FILE* openKeptOutput(const char* path, const char* mode, const KeptOutputOptions& options, int* fd) {
    if (fd) *fd = -1;
    if (!path || !mode || (mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    std::unique_ptr<Keeper> k;
    try {
        k = std::make_unique<Keeper>();
        k->path = path;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
    k->append = mode[0] == 'a';
    k->openLater = options.openLater;
    k->limit = options.limit;
    k->fd = openJobFdForWrite(path, k->append);
    if (k->fd < 0) {
        if (!k->openLater) return nullptr;
        k->error = errno;
    }
    const cookie_io_functions_t io = {nullptr, keeperWrite, nullptr, keeperClose};
    // The stream never seeks: "a" keeps stdio from trying, the descriptor itself appends or not.
    FILE* stream = fopencookie(k.get(), "a", io);
    if (!stream) {
        const int error = errno;
        if (k->fd >= 0) ::close(k->fd);
        errno = error;
        return nullptr;
    }
    k->stream = stream;
    if (fd) *fd = k->fd;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    try {
        r.open.push_back(k.get());
    } catch (const std::bad_alloc&) {
        // not reported at the exit; it still keeps its text
    }
    k.release();
    return stream;
}

std::string takeUnwrittenOutput(FILE* stream) {
    if (!stream) return "";
    flockfile(stream);
    fflush_unlocked(stream);
    std::string text;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (Keeper* k : r.open) {
            if (k->stream != stream) continue;
            drain(*k);
            text = takeHeld(*k);
            break;
        }
    }
    funlockfile(stream);
    return text;
}

void reportUnwrittenOutputs() {
    Registry& r = registry();
    std::vector<Unwritten> left;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        for (Keeper* k : r.open) {
            // A thread stopped in a handler may hold the stream for good.
            if (ftrylockfile(k->stream) != 0) continue;
            fflush_unlocked(k->stream);
            if (!drain(*k)) left.push_back({k->path, takeHeld(*k), k->error});
            funlockfile(k->stream);
        }
        for (Unwritten& u : r.closed) left.push_back(std::move(u));
        r.closed.clear();
    }
    if (left.empty()) return;
    setOutputCB(printToStderr);
    for (const Unwritten& u : left) {
        printMsg("Unable to write the last %zu bytes of the output '%s': %s; they follow here.\n",
                 u.text.size(), u.path.c_str(), writeErrorText(u.error).c_str());
        callOutputCB(u.text.c_str());
    }
}

}  // namespace zq::runtime
