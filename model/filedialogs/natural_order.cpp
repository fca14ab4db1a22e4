// Natural order of names: a walk over both names that reads digit runs as numbers and letters by their
// upper-case form.
#include "model/filedialogs/natural_order.h"

namespace {

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Compares the digit runs a[i..endA) and b[j..endB) by value without reading them into an integer (a run may
// be longer than any integer type): leading zeros skipped, then the longer run is the larger, then digit by
// digit. Negative, zero or positive.
int CompareRuns(const QString& a, int i, int endA, const QString& b, int j, int endB) {
    while (i < endA && a[i] == QLatin1Char('0')) ++i;
    while (j < endB && b[j] == QLatin1Char('0')) ++j;
    if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
    for (; i < endA; ++i, ++j)
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    return 0;
}

// The order without the last tie-break: negative, zero (equal but for case and leading zeros) or positive.
int CompareNatural(const QString& a, const QString& b) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            int endA = i, endB = j;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            if (const int c = CompareRuns(a, i, endA, b, j, endB)) return c;
            i = endA;
            j = endB;
            continue;
        }
        // A digit against another character compares as its own code: no other character lies among the
        // digits' codes, so a run's leading zeros cannot change the outcome.
        const ushort ca = a[i].toUpper().unicode(), cb = b[j].toUpper().unicode();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const bool restA = i < a.size(), restB = j < b.size();
    return restA == restB ? 0 : (restA ? 1 : -1);
}

}  // namespace

bool NaturalLessThan(const QString& a, const QString& b) {
    if (const int c = CompareNatural(a, b)) return c < 0;
    return a < b;
}
