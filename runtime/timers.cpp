// CPU and wall timers of the job, and the texts that report them.
#include "runtime/timers.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/messages.h"

namespace {

// The method decides which clocks getCpuTime and getWallTime read and which wall lines the reports
// print. The sizes below bound the text buffers.
enum : int {
    kMethodClock = 1,         // the runtime library's processor clock
    kMethodProcessTimes = 2,  // process times, wall time from the system clock
    kMethodCounter = 3,       // process times, wall time from a high-resolution counter
    kElapsedSize = 24,
    kMaxLabel = 60,
    // Room for "Www Mmm dd hh:mm:ss yyyy", which is 24 characters, plus the newline and the
    // terminator.
    kDateTextSize = 26,
};

struct TimerState {
    int method = kMethodClock;
    double wallStart = 0.0;  // s on the monotonic clock when the method was chosen
};

// On failure seconds keeps the caller's value, so callers preset it to what they want reported
// when the clock can't be read.
bool readClock(clockid_t clock, double& seconds) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return false;
    seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    return true;
}

double processorClock() {
    // The cast comes before the division so that fractions of a second survive.
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Chosen once, on the first call of any timer operation; start-up makes that call so wall time starts there.
const TimerState& timerState() {
    // A function-local static is initialised once even when several threads arrive together, so
    // they all share one wallStart.
    static const TimerState state = [] {
        TimerState s;
        double cpu = 0.0;
        // Both clocks must answer. If either fails, CPU and wall time both fall back to the
        // processor clock.
        if (readClock(CLOCK_PROCESS_CPUTIME_ID, cpu) && readClock(CLOCK_MONOTONIC, s.wallStart)) {
            s.method = kMethodCounter;
        } else {
            s.method = kMethodClock;
            s.wallStart = 0.0;
        }
        return s;
    }();
    return state;
}

// Raised by addCpuTime from any thread; it only grows.
std::atomic<double> g_cpuOffset{0.0};

// The label of the job-time lines: "Job", or the title cut to its length and to kMaxLabel.
std::string timesLabel(const char* title, int titleLength) {
    if (!title) return "Job";
    // A titleLength of zero or less means the title is terminated, and then only kMaxLabel limits
    // it. With a positive length strnlen stops at the limit, so the title needs no terminator
    // within it: a length of 100 reads at most 60 characters.
    int limit = titleLength > 0 ? std::min(titleLength, static_cast<int>(kMaxLabel)) : kMaxLabel;
    std::string label(title, strnlen(title, static_cast<size_t>(limit)));
    return label.empty() ? "Job" : label;
}

}  // namespace

int getTimerMethod() {
    return timerState().method;
}

double getCpuTime() {
    // The state is fetched before any reading, so a first call made here also starts wall time.
    const TimerState& state = timerState();
    double cpu = 0.0;
    if (state.method == kMethodClock) {
        cpu = processorClock();
    } else {
        readClock(CLOCK_PROCESS_CPUTIME_ID, cpu);
    }
    // The offset is added under either method, while getWallTime never includes it.
    return cpu + g_cpuOffset.load();
}

double getCpuTimeF() {
    return getCpuTime();
}

void addCpuTime(double seconds) {
    timerState();
    double old = g_cpuOffset.load();
    // A failed exchange reloads old with the current total, so the sum is formed again and time
    // added by another thread meanwhile is not lost.
    while (!g_cpuOffset.compare_exchange_weak(old, old + seconds)) {
    }
}

double getWallTime() {
    const TimerState& state = timerState();
    if (state.method == kMethodClock) return processorClock();
    // Presetting now to the start makes a failed read give 0 elapsed seconds instead of a large
    // negative number.
    double now = state.wallStart;
    readClock(CLOCK_MONOTONIC, now);
    return now - state.wallStart;
}

void printJobTimes(const char* title, int titleLength) {
    const std::string label = timesLabel(title, titleLength);
    char text[kElapsedSize];
    printMsg("  %s CPU Time : %12s\n", label.c_str(), fmtElapsed(getCpuTime(), text));
    // Under the clock method getWallTime returns processor time, so a wall line would mislead and
    // is left out. The text buffer can be reused because the CPU line has already been printed.
    if (getTimerMethod() != kMethodClock) {
        printMsg("  %s Wall Time: %12s\n", label.c_str(), fmtElapsed(getWallTime(), text));
    }
}

void printJobTimesHMS(const char* title, int titleLength, FILE* stream) {
    if (!stream) return;
    const std::string label = timesLabel(title, titleLength);
    auto printLine = [&](const char* name, double seconds) {
        // Whole hours kept in range so the conversion stays defined for absurd times.
        if (!std::isfinite(seconds)) seconds = 0.0;
        // Splits by truncation, then takes remainders: 3725.5 s gives 1 hour, a rest of 125.5, 2
        // minutes and 5.5 seconds, printed as 001:02:05.5.
        const double hours = std::trunc(std::clamp(seconds / 3600.0, -1e9, 1e9));
        const double rest = seconds - hours * 3600.0;
        const double minutes = std::trunc(rest / 60.0);
        std::fprintf(stream, "  %s %s: %03d:%02d:%04.1f\n", label.c_str(), name, static_cast<int>(hours),
                     static_cast<int>(minutes), rest - minutes * 60.0);
    };
    printLine("CPU Time ", getCpuTime());
    if (getTimerMethod() == kMethodProcessTimes) printLine("Wall Time", getWallTime());
}

// Writes the shortest form that suits the size, with a leading blank or minus sign: 3725.5 s
// becomes " 1:02:05.50" and 0.25 s becomes " .25". Finer units are dropped as the hours grow,
// which keeps the text within kElapsedSize. NaN counts as zero.
char* fmtElapsed(double seconds, char* dst) {
    if (!dst) return nullptr;
    const char sign = seconds < 0 ? '-' : ' ';
    double magnitude = std::fabs(seconds);
    if (std::isnan(magnitude)) magnitude = 0.0;
    const double whole = std::floor(magnitude);
    // Infinity minus infinity is NaN, and converting NaN to int is undefined, so infinite input
    // gets a zero fraction here and a zero rest below.
    const double fraction = std::isinf(magnitude) ? 0.0 : magnitude - whole;
    // Rounds to the nearest hundredth but never carries into the seconds: 59.997 s would give 100
    // and is held at 99, so it prints as 59.99.
    const int hundredths = std::min(99, static_cast<int>((fraction + 0.005) * 100.0));
    const double hours = std::floor(whole / 3600.0);
    const double rest = std::isinf(whole) ? 0.0 : whole - hours * 3600.0;
    const int minutes = std::clamp(static_cast<int>(rest / 60.0), 0, 59);
    const int secs = std::clamp(static_cast<int>(rest - minutes * 60.0), 0, 59);

    // This test must precede the conversion to int below, which is defined only for hours that
    // fit. Infinity also ends here.
    if (hours > 99999999.0) {
        std::snprintf(dst, kElapsedSize, "%c%10.2g::", sign, hours);
        return dst;
    }
    const int h = static_cast<int>(hours);
    if (h > 999999) {
        std::snprintf(dst, kElapsedSize, "%c%9d:%02d:", sign, h, minutes);
    } else if (h > 999) {
        std::snprintf(dst, kElapsedSize, "%c%6d:%02d:%02d", sign, h, minutes, secs);
    } else if (h > 0) {
        std::snprintf(dst, kElapsedSize, "%c%d:%02d:%02d.%02d", sign, h, minutes, secs, hundredths);
    } else if (minutes > 0) {
        std::snprintf(dst, kElapsedSize, "%c%d:%02d.%02d", sign, minutes, secs, hundredths);
    } else if (secs > 0) {
        std::snprintf(dst, kElapsedSize, "%c%d.%02d", sign, secs, hundredths);
    } else {
        std::snprintf(dst, kElapsedSize, "%c.%02d", sign, hundredths);
    }
    return dst;
}

char* getDateText(char* dst, int* outLength, int size) {
    char text[kDateTextSize] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local) == 0) {
        // strftime leaves the buffer unspecified when it returns 0, so the text is emptied again.
        text[0] = '\0';
    }

    int n = 0;
    if (dst) {
        while (n < size && text[n] != '\0' && text[n] != '\n') {
            dst[n] = text[n];
            ++n;
        }
        // The terminator is written only if room remains. With a size of 24 the date fills dst
        // exactly and ends without one, so such callers must rely on outLength.
        if (n < size) dst[n] = '\0';
    }
    if (outLength) *outLength = n;
    return dst;
}

char* getTimeStamp(int mode, char* dst) {
    if (!dst) return nullptr;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const std::time_t now = ts.tv_sec;
    std::tm local{};
    // Set before anything can fail, so the early returns hand back an empty string.
    dst[0] = '\0';
    if (!localtime_r(&now, &local)) return dst;
    if (mode == 1) {
        char text[24];
        if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return dst;
        // Milliseconds are cut, not rounded, so 999.9 ms stays 999 and never needs a carry into
        // the seconds, which come from the same clock reading.
        std::snprintf(dst, 32, "%s.%03d", text, static_cast<int>(ts.tv_nsec / 1000000));
    } else {
        if (std::strftime(dst, 32, "%a %b %e %H:%M:%S %Y", &local) == 0) dst[0] = '\0';
    }
    return dst;
}
