// The pruning settings a job leaves in its property archive, and pruning with them.
#include "prune/prune_settings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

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
    return clampToInt(std::strtoll(value, nullptr, 10));
}

int truncatedInt(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= INT_MAX) return INT_MAX;
    if (value <= INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

PruneSettings pruneSettings(const MmPropList& list, int printLevel) {
    PruneSettings settings;
    settings.printLevel = printLevel;
    // The getters read the global list in place of an empty one.
    if (list.empty()) return settings;

    int virtuals = kDefaultVirtuals;
    int isText = 0;
    const int entries = getPropInfo("PROP_KEYWORDS", &isText, nullptr, nullptr, &list);
    for (int i = 1; isText && i <= entries; ++i) {
        int entryIsText = 0;
        const void* entry = getPropValues("PROP_KEYWORDS", &entryIsText, i, 1, 1, &list);
        if (!entry || !entryIsText) continue;
        char word[kKeywordSize];
        char value[kKeywordSize];
        if (!splitKeyValue(static_cast<const char*>(entry), word, value, kKeywordSize)) continue;
        if (matchKeyword("PRUNEARCHIVE=N*|PRUNEVIRTUAL=N*", word)) {
            virtuals = 0;
        } else if (matchKeyword("PRUNEARCHIVE=*|PRUNEVIRTUAL=*", word)) {
            virtuals = leadingInt(value);
        } else if (matchKeyword("PROPPRINTLEV=*", word)) {
            settings.printLevel = leadingInt(value);
        }
    }

    const int homo = truncatedInt(getPropReal("HOMO_N", 1, 1, 1, &list));
    if (homo > 0 && virtuals != 0) {
        // More virtual orbitals taken off than there are occupied ones leaves nothing to cut to.
        settings.keep = std::max(0, clampToInt(static_cast<long long>(homo) + virtuals));
    }
    return settings;
}

PruneSettings readPruneSettings(FILE* propArc, int printLevel) {
    MmPropList list;
    int count = 0;
    if (propArc) readPropArc(propArc, &list, &count, nullptr);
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

int pruneArchiveFiles(FILE* primary, FILE* output, FILE* propArc, int* printLevel, FILE* progress) {
    const PruneSettings settings = readPruneSettings(propArc, printLevel ? *printLevel : 0);
    if (propArc) std::fclose(propArc);
    if (printLevel) *printLevel = settings.printLevel;
    if (settings.printLevel != 0) writePruneBanner(progress, settings.keep);
    return pruneArchive(primary, nullptr, output, settings.keep, kDropMechanicsHessians);
}

}  // namespace zq::prune
