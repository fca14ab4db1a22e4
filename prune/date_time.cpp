// Date and time texts for archive headers and reports.
#include "prune/date_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace zq::prune {
namespace {

enum : int { kAsctimeSize = 26 };  // what asctime_r and ctime_r may write

// asctime text without its trailing white space.
int asctimeText(const std::tm& local, char (&text)[kAsctimeSize]) {
    // On failure asctime_r leaves nothing usable in text, so it is made an empty string before
    // strlen reads it.
    if (!asctime_r(&local, text)) text[0] = '\0';
    int n = static_cast<int>(std::strlen(text));
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
    return n;
}

}  // namespace

void fmtDateTime(char* text, int* length, int size) {
    if (length) *length = 0;
    if (!text || size <= 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[kAsctimeSize];
    const int n = asctimeText(local, buffer);
    // The copy stops at size, and a NUL is added only below it. The 24 characters of "Thu Jan  1
    // 00:00:00 1970" fill a size of 24 with no NUL; with size 30 the NUL goes to text[24] and
    // *length is 24.
    const int copied = n < size ? n : size;
    std::memcpy(text, buffer, static_cast<size_t>(copied));
    if (copied < size) text[copied] = '\0';
    if (length) *length = copied;
}

void fmtTimestamp(int form, char* text, int size) {
    if (!text || size <= 0) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char buffer[64];
    if (form == 1) {
        char seconds[32];
        std::strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &local);
        // The division drops the rest instead of rounding: 999999999 ns gives .999, so the
        // milliseconds never need a fourth digit or a carry into the seconds.
        std::snprintf(buffer, sizeof buffer, "%s.%03d", seconds, static_cast<int>(now.tv_nsec / 1000000));
    } else {
        char ctimeText[kAsctimeSize];
        asctimeText(local, ctimeText);
        std::snprintf(buffer, sizeof buffer, "%s", ctimeText);
    }
    // snprintf cuts a text that is too long and still ends it with a NUL.
    std::snprintf(text, static_cast<size_t>(size), "%s", buffer);
}

}  // namespace zq::prune
