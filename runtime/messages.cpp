// The message printer, the output callback and the other process-wide hooks.
#include "runtime/messages.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/stderr_output.h"

namespace {

// Hooks are replaced whole; atomics keep a reader on another thread from seeing a torn pointer.
std::atomic<OutputCB> g_output{printToStdout};
std::atomic<ThrdOutputCloseCB> g_thrdOutputClose{nullptr};
std::atomic<ErrorCB> g_error{nullptr};
std::atomic<ExitNotifyCB> g_exitNotify{nullptr};
std::atomic<SignalCB> g_signal{nullptr};
// Kept per thread, so one thread asking not to wait leaves the printing of the others unchanged.
thread_local bool t_mayNotBlock = false;

// kMessageBuffer holds kMaxMessage characters and a terminator with a byte to spare. The
// fixed-text printers need kFixedMax + 1 bytes for what fixedText writes.
enum : int { kMessageBuffer = 2048, kFixedMax = 131, kInternalPath = 64 };

// The run's path to its job folder through the hold, and the folder's name as the user gave it (see
// showPathAs): plain data, set on the main thread at start-up.
char g_internalPath[kInternalPath] = "";
// Zero means no path is replaced, and shownText tests this before any search.
size_t g_internalLength = 0;
char g_shownPath[kMessageBuffer] = "";

// Copies a fixed-length text for the printers: printable ASCII only, trailing blanks gone, escapes read.
void fixedText(const char* text, int length, char* out) {
    int n = 0;
    if (text) {
        int limit = length < kFixedMax ? length : kFixedMax;
        // Copying ends at the first byte outside printable ASCII, a NUL included, so a text
        // shorter than its stated length is not read past its terminator.
        while (n < limit) {
            unsigned char c = static_cast<unsigned char>(text[n]);
            if (c < 32 || c >= 127) break;
            out[n] = static_cast<char>(c);
            ++n;
        }
    }
    while (n > 2 && (static_cast<unsigned char>(out[n - 1]) <= ' ')) --n;
    // Escapes are read in place: w never passes r, so no unread character is overwritten. Blanks
    // were trimmed earlier, so a newline written as an escape at the end survives.
    int w = 0;
    for (int r = 0; r < n; ++r) {
        if (out[r] == '\\' && r + 1 < n && (out[r + 1] == 'n' || out[r + 1] == '\\')) {
            out[w++] = out[r + 1] == 'n' ? '\n' : '\\';
            ++r;
        } else {
            out[w++] = out[r];
        }
    }
    out[w] = '\0';
}

}  // namespace

extern "C" {

int printMsgV(const char* format, va_list args) {
    char buffer[kMessageBuffer];
    buffer[kMessageBuffer - 3] = buffer[kMessageBuffer - 2] = buffer[kMessageBuffer - 1] = '\0';
    int n = vsnprintf(buffer, kMaxMessage + 1, format ? format : "", args);
    // The replaced text needs a buffer of its own, since the shown path may be longer than the
    // internal one. The return value still counts the characters as formatted, before any
    // replacement.
    char shown[kMessageBuffer];
    callOutputCB(shownText(buffer, shown, sizeof shown));
    // A cut message has already been printed up to the limit when -1 is returned. A negative
    // result of vsnprintf passes through as it is.
    return n > kMaxMessage ? -1 : n;
}

int printMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = printMsgV(format, args);
    va_end(args);
    return n;
}

void showPathAs(const char* internal, const char* shown) {
    // Replacement is switched off first, so refused arguments leave it off. An internal path of 64
    // characters or more is refused, not shortened, because a shortened one would match the wrong
    // stretch of text.
    g_internalLength = 0;
    if (!internal || !*internal || !shown || strlen(internal) >= sizeof g_internalPath) return;
    snprintf(g_internalPath, sizeof g_internalPath, "%s", internal);
    snprintf(g_shownPath, sizeof g_shownPath, "%s", shown);
    // Set last, once both texts are in place, because a length above zero turns replacement on.
    g_internalLength = strlen(g_internalPath);
}

// The next place the internal path stands in text as a path of its own: a relative one (".//") only where no
// other path goes on into it ("..//").
static const char* findInternalPath(const char* start, const char* text) {
    for (const char* at = strstr(text, g_internalPath); at; at = strstr(at + 1, g_internalPath)) {
        // The test for start comes before at[-1] is read. start stays the beginning of the whole
        // message while text moves on, so in ".//.//a" the second ".//" is seen to follow a slash
        // and is left alone.
        if (g_internalPath[0] != '.' || at == start) return at;
        const unsigned char before = static_cast<unsigned char>(at[-1]);
        if (!isalnum(before) && !strchr("./_-~", before)) return at;
    }
    return nullptr;
}

// Callers must use the returned pointer, not out: without a match out is never written. The two
// buffers must not overlap.
const char* shownText(const char* text, char* out, unsigned long size) {
    if (g_internalLength == 0 || !text || size == 0) return text;
    const char* const start = text;
    const char* at = findInternalPath(start, text);
    if (!at) return text;
    size_t used = 0;
    auto put = [&](const char* from, size_t n) {
        // One byte stays reserved for the terminator: with size 10 and 7 used, at most 2 more
        // characters fit. size is at least 1 here, so the subtraction cannot wrap.
        n = n < size - 1 - used ? n : size - 1 - used;
        memcpy(out + used, from, n);
        used += n;
    };
    const size_t shownLength = strlen(g_shownPath);
    // Each round copies the text before a match, then the shown path, and steps over the internal
    // one. With ".//" shown as "job/", "in .//a" becomes "in job/a".
    for (; at; at = findInternalPath(start, text)) {
        put(text, static_cast<size_t>(at - text));
        put(g_shownPath, shownLength);
        text = at + g_internalLength;
    }
    put(text, strlen(text));
    out[used] = '\0';
    return out;
}

void callOutputCB(const char* text) {
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // hook in between. A null hook drops the text.
    OutputCB cb = g_output.load();
    if (cb) cb(text);
}

OutputCB setOutputCB(OutputCB callback) {
    // The new callback is returned, not the old one; a caller that wants to restore the old one
    // must fetch it with getOutputCB first.
    g_output.store(callback);
    return callback;
}

OutputCB getOutputCB(void) { return g_output.load(); }

int isOutputCBSet(void) { return g_output.load() ? 1 : 0; }

int printToStdout(const char* text) {
    // A single character other than a blank is flushed at once, so a lone newline pushes out what
    // is buffered. Longer texts wait in the stream's buffer.
    bool flush = text[0] && !text[1] && text[0] != ' ';
    if (t_mayNotBlock) {
        if (ftrylockfile(stdout) != 0) {
            // The stream's owner stands still: write past its buffer rather than wait for it.
            size_t n = strlen(text);
            return write(STDOUT_FILENO, text, n) == static_cast<ssize_t>(n) ? 0 : EOF;
        }
        // The lock is already held here, so the unlocked calls suffice until funlockfile releases
        // it.
        int r = fputs_unlocked(text, stdout);
        if (flush) fflush_unlocked(stdout);
        funlockfile(stdout);
        return r;
    }
    int r = fputs(text, stdout);
    if (flush) fflush(stdout);
    return r;
}

int printToStderr(const char* text) {
    const int r = fputs(text, stderr);
    fflush(stderr);
    return r;
}

void setOutputMayNotBlock(int on) { t_mayNotBlock = on != 0; }

int outputMayNotBlock(void) { return t_mayNotBlock ? 1 : 0; }

void setThrdOutputCloseCB(ThrdOutputCloseCB hook) { g_thrdOutputClose.store(hook); }

int callThrdOutputCloseCB(int slotIndex, int code) {
    ThrdOutputCloseCB hook = g_thrdOutputClose.load();
    return hook ? hook(slotIndex, code) : 0;
}

ErrorCB setErrorCB(ErrorCB hook) {
    g_error.store(hook);
    return hook;
}

int callErrorCB(int code) {
    ErrorCB hook = g_error.load();
    return hook ? hook(code) : 0;
}

// A null pointer counts as code 0, and the hook's result is dropped.
void callErrorCBRef(const int* code) { callErrorCB(code ? *code : 0); }

void setExitNotifyCB(ExitNotifyCB hook) { g_exitNotify.store(hook); }

ExitNotifyCB setExitNotifyCBRef(ExitNotifyCB hook) {
    g_exitNotify.store(hook);
    return hook;
}

ExitNotifyCB getExitNotifyCB(void) { return g_exitNotify.load(); }

void setSignalCB(SignalCB hook) { g_signal.store(hook); }

SignalCB getSignalCB(void) { return g_signal.load(); }

void printFStrLn(const char* text, int length) {
    char out[kFixedMax + 1];
    fixedText(text, length, out);
    // The text goes through "%s", so percent signs in it print as they stand.
    printMsg("%s\n", out);
}

void printFStr(const char* text, int length) {
    char out[kFixedMax + 1];
    fixedText(text, length, out);
    printMsg("%s", out);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void printFStrReal(const char* format, const double* value, int length) {
    char out[kFixedMax + 1];
    fixedText(format, length, out);
    // Here the cleaned text is itself the format, so its conversion must be one that takes a
    // double. A null value prints as 0.0.
    printMsg(out, value ? *value : 0.0);
}

void printFStrInt(const char* format, const int* value, int length) {
    char out[kFixedMax + 1];
    fixedText(format, length, out);
    printMsg(out, value ? *value : 0);
}
#pragma GCC diagnostic pop

}  // extern "C"
