// The pruning settings a job leaves in its property archive, and pruning with them.
#include "prune/prune_settings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "prune/archive_prune.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

namespace zq::prune {
namespace {

enum : int { kKeywordSize = 64 };  // a keyword entry's word and value hold at most 63 characters

int clampToInt(long long value) {
    return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

// The value's leading integer; 0 when it does not begin with one.
int leadingInt(const char* value) {
    // strtoll stops at the first character that is no digit, so "8.5" gives 8 and "abc" gives 0. A
    // number beyond long long comes back as its limit, which the clamp then turns into INT_MAX or
    // INT_MIN.
    return clampToInt(std::strtoll(value, nullptr, 10));
}

// The value is a whole integer within int: nothing of it is left unread or cut.
bool wholeInt(const char* value) {
    char* end = nullptr;
    // strtoll reports overflow only through errno and never resets it, so an old value has to be
    // removed first.
    errno = 0;
    const long long v = std::strtoll(value, &end, 10);
    return end != value && *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

int truncatedInt(double value) {
    if (!std::isfinite(value)) return 0;
    // The limits are tested before the cast because converting a double outside int is undefined
    // behaviour.
    if (value >= INT_MAX) return INT_MAX;
    if (value <= INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// Walks the keyword entries first and reads HOMO_N after them, since the number to keep is the
// occupied orbitals plus the virtual ones asked for. A later entry for the same setting replaces
// an earlier one.
PruneSettings pruneSettings(const MmPropList& list, int printLevel) {
    PruneSettings settings;
    settings.printLevel = printLevel;
    // The getters read the global list in place of an empty one.
    if (list.empty()) return settings;

    int virtuals = kDefaultVirtuals;
    std::string virtualsWord = "PRUNEVIRTUAL=" + std::to_string(kDefaultVirtuals);
    int isText = 0;
    const int entries = getPropInfo("PROP_KEYWORDS", &isText, nullptr, nullptr, &list);
    for (int i = 1; isText && i <= entries; ++i) {
        int entryIsText = 0;
        const void* entry = getPropValues("PROP_KEYWORDS", &entryIsText, i, 1, 1, &list);
        if (!entry || !entryIsText) continue;
        char word[kKeywordSize];
        char value[kKeywordSize];
        if (!splitKeyValue(static_cast<const char*>(entry), word, value, kKeywordSize)) continue;
        // Tested before the open pattern below, whose branch would read such a value as 0 as well
        // but also add a warning that it is no whole number.
        if (matchKeyword("PRUNEARCHIVE=N*|PRUNEVIRTUAL=N*", word)) {
            virtuals = 0;
        } else if (matchKeyword("PRUNEARCHIVE=*|PRUNEVIRTUAL=*", word)) {
            virtuals = leadingInt(value);
            virtualsWord = word;
            if (!wholeInt(value))
                settings.warnings.push_back("Warning: " + virtualsWord + " is no whole number; read as " +
                                            std::to_string(virtuals) + (virtuals == 0 ? " (no cut)" : ""));
        } else if (matchKeyword("PROPPRINTLEV=*", word)) {
            settings.printLevel = leadingInt(value);
        }
    }

    const double homoValue = getPropReal("HOMO_N", 1, 1, 1, &list);
    // A damaged HOMO_N would otherwise pass as "no cut" without a word.
    if (!std::isfinite(homoValue) || homoValue < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "HOMO_N of the property archive is %s (%g)",
                      std::isfinite(homoValue) ? "negative" : "not a finite number", homoValue);
        settings.refusal = text;
        return settings;
    }
    // The fraction is dropped: 5.9 counts as 5. A value below 1 becomes 0, and keep then stays 0,
    // which means no cut.
    const int homo = truncatedInt(homoValue);
    if (homo > 0 && virtuals != 0) {
        // Summed as long long because homo may already be INT_MAX. HOMO_N 12 with 4 virtual
        // orbitals keeps 16; 12 with -5 keeps 7; 12 with -12 gives 0, which is refused because a
        // keep of 0 would be taken as "no cut".
        const long long keep = static_cast<long long>(homo) + virtuals;
        // More virtual orbitals taken off than there are occupied ones leaves nothing to cut to.
        if (keep < 1) {
            settings.refusal = virtualsWord + " takes off more orbitals than the " + std::to_string(homo) +
                               " occupied ones (HOMO_N)";
            return settings;
        }
        settings.keep = clampToInt(keep);
    }
    return settings;
}

PruneSettings readPruneSettings(FILE* propArc, int printLevel) {
    MmPropList list;
    int count = 0;
    if (propArc) readPropArc(propArc, &list, &count, nullptr);
    // Without a file, or when nothing was read from it, the caller's print level is handed back
    // with keep 0, no warnings and no refusal.
    if (!propArc || count <= 0) {
        PruneSettings none;
        none.printLevel = printLevel;
        return none;
    }
    return pruneSettings(list, printLevel);
}

void writeProgress(FILE* progress, const char* text) {
    if (!progress || !text) return;
    if (progress == stdout || progress == stderr) {
        printMsg("%s", text);
    } else {
        std::fputs(text, progress);
    }
}

void writePruneBanner(FILE* progress, int keep) {
    char text[96];
    std::snprintf(text, sizeof text, "\n\n Pruning archive.  Keeping %d molecular orbitals.\n", keep);
    writeProgress(progress, text);
}

// Closes propArc before anything else can return, and writes the print level back even when the
// settings are refused. The refusal comes before pruneArchive is called, so output is then
// untouched. The two input archives are different files: settings come from propArc, the copied
// text from primary.
int pruneArchiveFiles(FILE* primary, FILE* output, FILE* propArc, int* printLevel, FILE* progress) {
    const PruneSettings settings = readPruneSettings(propArc, printLevel ? *printLevel : 0);
    if (propArc) std::fclose(propArc);
    if (printLevel) *printLevel = settings.printLevel;
    for (const std::string& w : settings.warnings) writeProgress(progress, (" " + w + "\n").c_str());
    if (!settings.refusal.empty()) {
        writeProgress(progress, (" Cannot prune the archive: " + settings.refusal + "\n").c_str());
        return kPruneBadSettings;
    }
    if (settings.printLevel != 0) writePruneBanner(progress, settings.keep);
    return pruneArchive(primary, nullptr, output, settings.keep, kDropMechanicsHessians);
}

}  // namespace zq::prune
