// Keywords for output, energy units, print requests, development switches and the engine's test facilities.
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/monitor_spin.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/exit_reason.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"
#include "runtime/text_utils.h"

using zq::molecule::mmDebugFlags;
using zq::molecule::setMmPrintLevel;
using zq::molecule::spinAndWatch;

namespace zq::molecule_io {

namespace {

using KO = KeywordOutcome;

// Longer names are cut to this many characters; printRequest then skips the rest of the name up to
// a '=' or the end of the word.
constexpr int kRequestNameMax = 64;

// Ranges of the numeric values (the parser refuses values outside them and values that are not finite).
constexpr ValueRange kSaveFilesLevel = {0.0, 1e6};
constexpr ValueRange kSpinSeconds = {-86400.0, 86400.0};  // s; negative: no TERM signals
constexpr ValueRange kPrintEvery = {0.0, 2147483647.0};  // cycles between progress lines; 0 none

// Clears before it sets, so a bit named in both masks ends up set. It returns kAccepted so that a
// handler can end with this call.
KO setFlags(KeywordContext& c, uint32_t clear, uint32_t set) {
    c.mol->flags = (c.mol->flags & ~clear) | set;
    return KO::kAccepted;
}

// Accepts levels 0 to 7. Levels 4 and up also turn coordinate printing on and level 0 turns it
// off, while 1 to 3 leave that bit as earlier keywords set it.
KO printLevel(KeywordContext& c) {
    int32_t n = 0;
    const KO read = readInt(c, c.value, ValueKind::kInteger, &n);
    if (read != KO::kAccepted) return read;
    if (n < 0 || n > 7) {
        printMsg("\nInvalid print level '%s' (%d)\n", c.value, n);
        return failWith(c, 4);
    }
    setMmPrintLevel(c.mol, n);
    if (n >= 4) c.mol->flags |= kMmPrintCoords;
    if (n == 0) c.mol->flags &= ~kMmPrintCoords;
    return KO::kAccepted;
}

// A positive code is stored in one byte of debugPrintFlags. Negative codes are commands that
// printRequest carries out at once and does not store: -1 empties the word, -2 prints the listing.
struct PrintRequest {
    const char* name;
    int code;
};
constexpr PrintRequest kPrintRequests[] = {{"CLEAR", -1}, {"SYMMETRY", 1}, {"CHARGES", 2}, {"SIM", 3},
                                           {"SIMM", 3},   {"BRSELECT", 4}, {"HELP", -2}};

// Packs up to three request codes into the low three bytes of debugPrintFlags, with the top byte
// holding one argument less 1. That argument belongs to the code in the lowest byte. For example,
// PRINT_CHARGES gives 0x00000002, PRINT_SIM=5 then gives 0x04000203, and a following
// PRINT_SYMMETRY takes the free third byte: 0x04010203.
KO printRequest(KeywordContext& c) {
    const char* name = std::strchr(c.word, '_') + 1;  // the patterns hold a "_"
    // One digit directly after the underscore is skipped, so PRINT_2CHARGES is read as CHARGES.
    if (std::isdigit(static_cast<unsigned char>(*name))) ++name;
    std::string request;
    const char* p = name;
    while (*p && *p != '=' && request.size() < static_cast<size_t>(kRequestNameMax)) request.push_back(*p++);
    while (*p && *p != '=') ++p;
    int argument = 0;
    if (*p == '=') {
        double n = 0.0;
        const char* end = scanNumber(p + 1, ValueKind::kInteger, &n);
        // The number must run to the end of the word. The limit of 127 keeps the stored value, at
        // most 126, within the top byte.
        if (!end || *end != '\0' || n < 1 || n > 127) {
            printMsg(" Bad argument for PRINT_%s \n", name);
            return failWith(c, 4);
        }
        // Because 1 is taken off, PRINT_SIM=1 gives 0 and is handled below exactly like PRINT_SIM
        // without an argument.
        argument = static_cast<int>(n) - 1;
    }
    const PrintRequest* found = nullptr;
    for (const PrintRequest& r : kPrintRequests)
        if (stricmpNoCase(r.name, request.c_str()) == 0) found = found ? found : &r;
    if (!found) {
        printMsg(" Unrecognized Printing keyword PRINT_%s \n", request.c_str());
        return failWith(c, 4);
    }
    uint32_t& word = c.mol->debugPrintFlags;
    // Clearing drops the argument byte as well, which makes room again for three codes and one
    // argument.
    if (found->code == -1) {
        word = 0;
        return KO::kAccepted;
    }
    if (found->code == -2) {
        printMsg("\n  Listing of PRINT_* keywords:\n");
        for (const PrintRequest& r : kPrintRequests) printMsg("     PRINT_%-16s     %3d\n", r.name, r.code);
        printMsg("\n");
        // The listing ends in a failure, so HELP stores nothing and is not counted as an accepted
        // request.
        return failWith(c, 4);
    }
    const uint32_t code = static_cast<uint32_t>(found->code);
    // Codes fill the bytes from the lowest upwards without gaps, so a used third byte means that
    // all three are taken. This check must come before the shift by 8 below, which would otherwise
    // push the third code into the argument byte.
    if (word & 0xff0000u) {
        printMsg(" Only 3 'PRINT_' keywords allowed (%s)\n", request.c_str());
        return failWith(c, 4);
    }
    if (argument > 0) {
        if (word & 0xff000000u) {
            printMsg(" Only one 'PRINT_' keyword may have an argument (%s)\n", request.c_str());
            return failWith(c, 4);
        }
        // The older codes move up one byte so that the request with the argument sits lowest,
        // where its argument is understood to belong.
        word = (static_cast<uint32_t>(argument) << 24) | (word << 8) | code;
    } else {
        // Without an argument the code goes into the first empty byte, and the codes already
        // stored keep their places.
        for (int shift = 0; shift <= 16; shift += 8) {
            if (((word >> shift) & 0xffu) == 0) {
                word |= code << shift;
                break;
            }
        }
    }
    return KO::kAccepted;
}

// The text before this keyword and the count of earlier keys are printed only while kMmEcho is
// still clear, so a repeated keyword prints nothing more. builderParent also tests this bit: when
// it is set and the print level is 2 or higher, that level is kept.
KO keywordEcho(KeywordContext& c) {
    MmMolecule* mol = c.mol;
    if (!(mol->flags & kMmEcho)) {
        if (c.accepted > 0 && c.wordOffset >= 3 && c.wordOffset <= 131)
            printMsg("KEYWORDS: %.*s ", static_cast<int>(c.wordOffset), c.text);
        if (mol->keysApplied > 1)
            printMsg(" [Missing at least %d keywords] ", static_cast<int>(mol->keysApplied) - 1);
    }
    mol->flags |= kMmEcho;  // the PRIVATEIO file itself is opened by setMmKeys before parsing
    return KO::kAccepted;
}

// Compares case-sensitive prefixes, so KCAL/MOL counts as KCAL. The unit field is cleared first,
// which makes kcal/mol the result whenever no branch sets a unit bit. An unknown name is accepted
// with a warning and does not fail.
KO defUnits(KeywordContext& c) {
    const char* v = c.value;
    uint32_t& w = c.mol->flags2;
    w &= ~static_cast<uint32_t>(kMm2EnergyUnitMask);
    auto begins = [v](const char* prefix) { return std::strncmp(v, prefix, std::strlen(prefix)) == 0; };
    if (begins("KCAL")) {
        // the unit bits stay clear
    } else if (begins("AU") || begins("HART")) {
        w |= kUnitAu;
    } else if (begins("KJ")) {
        w |= kUnitKj;
    } else if (begins("MK")) {
        w |= kUnitMks;
    } else if (begins("CG")) {
        w |= kMm2CgsUnit;  // outside the unit field: the reports keep kcal/mol
    } else {
        // The unit field is clear: kcal/mol, which the user did not ask for.
        warnNoEffect(c, "names no energy unit; energies are reported in kcal/mol");
    }
    return KO::kAccepted;
}

struct DevSwitch {
    const char* name;
    uint32_t bit;
};
constexpr DevSwitch kDevSwitches[] = {{"NEW_ZMAT", 1}, {"NEW_ORDER", 2}, {"NEW_FAR", 4}};

// Works on the flags shared through mmDebugFlags(), not on the molecule, so a switch outlasts the
// molecule whose keywords set it. A leading '!' or '~' clears: with flags at 7, "!NEW_ORDER"
// leaves 5, and "!" alone leaves 0.
KO devFlag(KeywordContext& c) {
    const char* name = c.value;
    const bool clear = *name == '!' || *name == '~';
    if (clear) ++name;
    std::atomic<uint32_t>& flags = mmDebugFlags();
    if (clear && *name == '\0') {
        flags.store(0);
        return KO::kAccepted;
    }
    for (const DevSwitch& s : kDevSwitches) {
        if (stricmpNoCase(s.name, name) != 0) continue;
        if (clear)
            flags.fetch_and(~s.bit);
        else
            flags.fetch_or(s.bit);
        return KO::kAccepted;
    }
    printMsg("\nInvlaid value for TSOPT DEVFLAG (%f)\n", 0.0);
    return failWith(c, 4);
}

[[noreturn]] void endTrapTest() {
    exitWithReason(111, " Internal error: Trap did not fire");
    std::_Exit(111);  // exitWithReason does not return; this keeps the promise if it ever did
}

// Read at the start of trapTest and changed through setMmTrapTestsAllowed; tests are allowed until
// a caller turns them off.
std::atomic<bool> g_trapTestsAllowed{true};

// Once allowed, this does not return to the parser: either the raised signal ends the run or
// endTrapTest does. A value that matches no branch raises nothing and goes straight to
// endTrapTest.
KO trapTest(KeywordContext& c) {
    if (!g_trapTestsAllowed.load()) {
        printMsg("\n Trap test '%s' refused: this process has no signal traps\n", c.word);
        return failWith(c, 4);
    }
    // Only a bare word takes this path. "XXXSIG=" also has an empty value, but its '=' sends it on
    // to the branches below.
    if (c.value[0] == '\0' && !std::strchr(c.word, '=')) {
        std::raise(SIGSEGV);
        endTrapTest();
    }
    printMsg("\n Testing trap '%s'\n", c.value);
    if (std::strncmp(c.value, "AB", 2) == 0) {
        std::raise(SIGABRT);
    } else if (std::strncmp(c.value, "FP", 2) == 0) {
        // volatile makes the division happen at run time instead of being folded by the compiler.
        volatile double zero = 0.0;
        volatile double quotient = 300.0 / zero;  // masked floating-point exceptions: no signal follows
        (void)quotient;
    } else if (std::strncmp(c.value, "SE", 2) == 0) {
        std::raise(SIGSEGV);
    }
    endTrapTest();
}

// Adds 2 to the sum from testErf when its own, wider check of erf(1.5) fails. No weight in testErf
// is 2, so the printed code still shows which checks failed: 102 means both tests at 1.5.
KO erfTest(KeywordContext& c) {
    int ignored = 0;
    int code = 0;
    testErf(&ignored, &code);
    const double kErf15 = 0.966105146474;
    const double e = std::erf(1.5);
    if (e < 0.966105146374 || e > 0.966105146574) {
        printMsg("c--erf fail %f -> %f != %f\n", 1.5, e, kErf15);
        code += 2;
    }
    if (code == 0) {
        printMsg("\nDERF passed test\n");
        return KO::kAccepted;
    }
    printMsg("\n\n***********\n");
    printMsg("ERROR: Problem detected with DERF (%d)\n", code);
    printMsg("***********\n\n");
    return failWith(c, 1);
}

// The sign of the value selects the signals and its size the time: 30 spins for 30 s with signals
// at 2, -30 for 30 s with signals at 0. Without a number it passes 0 s and 2.
KO monitorSpin(KeywordContext& c) {
    double seconds = 0.0;
    int signals = 2;
    if (c.hasNumber) {
        const double v = c.number;
        if (v > 0.0) {
            seconds = v;
        } else if (v < 0.0) {
            seconds = -v;
            // -0 compares equal to zero, so only the text can show that the user wrote a minus
            // sign.
            signals = 0;
        } else if (c.value[0] == '-') {
            signals = 0;
        }
    }
    c.status = spinAndWatch(seconds, signals);  // the string goes on; a non-zero result fails it at the end
    return KO::kAccepted;
}

// Some patterns overlap: PRINTLEV=TERSE also fits PRINTLEV=*, whose handler expects an integer, so
// the rows with named values have to win over the general one.
const KeywordEntry kOutputTable[] = {
    // Output and print level.
    {"SAVEFILES",
     [](KeywordContext& c) {
         setSaveFiles();
         c.mol->options.saveFiles = 1;
         return KO::kAccepted;
     }},
    ranged(
        "SAVEFILES=*",
        [](KeywordContext& c) {
            setSaveFiles();
            // Stored one higher than written, so SAVEFILES=0 gives 1, the same as plain SAVEFILES,
            // and SAVEFILES=3 gives 4.
            c.mol->options.saveFiles = c.integer + 1;
            return KO::kAccepted;
        },
        kSaveFilesLevel, ValueKind::kInteger),
    flagRow("PRINTCOORDS", FlagWord::kFlags, 0, kMmPrintCoords),
    flagRow("NOPRINTCOORDS|NOCOORDS", FlagWord::kFlags, kMmPrintCoords, 0),
    {"TYPE_ATOMS",
     [](KeywordContext& c) {
         // A flagRow changes one flag word; this keyword needs bits in both flags2 and flags,
         // hence the handler.
         c.mol->flags2 |= kMm2TypeAtoms;
         return setFlags(c, 0, kMmPrintCoords);
     }},
    flagRow("SMIRC", FlagWord::kFlags, 0, kMmDebugWalk),
    flagRow("NOBADKEYWORDS", FlagWord::kFlags, 0, kMmAcceptUnknownWords),
    flagRow("FLAGBADKEYWORDS", FlagWord::kFlags, kMmAcceptUnknownWords, 0),
    flagRow("KEEPVERB*", FlagWord::kFlags2, 0, kMm2KeepVerbose),
    flagRow("DELETEVER*", FlagWord::kFlags2, kMm2KeepVerbose, 0),
    {"PRINTLEV=NORMAL|PRINTLEV=VERBOSE",
     [](KeywordContext& c) {
         setMmPrintLevel(c.mol, c.value[0] == 'N' ? 1 : 3);
         return KO::kAccepted;
     }},
    {"PRINTLEV=TERSE|PRINTLEV=OFF",
     [](KeywordContext& c) {
         // Unlike PRINTLEV=0 in printLevel, this row does not itself clear kMmPrintCoords.
         setMmPrintLevel(c.mol, 0);
         return KO::kAccepted;
     }},
    {"PRINTLEV=*", printLevel},
    {"PRINT_*|DEBUGPRINT_*", printRequest},
    {"DUMPKE*|PRIVATEIO|PRIVATEIO=*|PRIVATE_IO", keywordEcho, kKwPathValue},
    ranged(
        "PRINT=*", [](KeywordContext& c) { return takeInteger(c, &c.mol->options.printEvery); }, kPrintEvery,
        ValueKind::kInteger),
    {"DEFUNITS=*", defUnits},
    flagRow("MMTYPETABLE", FlagWord::kFlags2, 0, kMm2TypeTable),
    {"DEBUGEG=*",
     [](KeywordContext&) {
         printMsg("DEBUGEG not implemented in optimized version\n");
         return KO::kAccepted;
     }},
    {"DEVFLAG=*", devFlag},
    flagRow("DUMP_XTRA", FlagWord::kFlags2, 0, kMm2DumpXtra),
    flagRow("NO_PRO*", FlagWord::kFlags, kMmDoPropArc, 0),
    flagRow("DO_PROPARC|DOPROPARC", FlagWord::kFlags, 0, kMmDoPropArc),
    flagRow("ONLYPROPIN", FlagWord::kFlags, 0, kMmOnlyPropIn | kMmDoPropArc),
    {"TABULATE_WHN*",
     [](KeywordContext& c) {
         c.mol->flags2 |= kMm2Tabulate;
         return setFlags(c, 0, kMmDoPropArc);
     }},
    {"READKEYS=*|READX", [](KeywordContext&) { return KO::kAccepted; }, kKwNotRecorded | kKwPathValue},
    {"DUMPINPUT", [](KeywordContext&) { return KO::kAccepted; }, kKwNotRecorded},
    flagRow("IGNORE_WAR*", FlagWord::kFlags2, 0, kMm2IgnoreWarn),
    {"ABORTONS*",
     [](KeywordContext&) {
         setAbortOnSignal();
         return KO::kAccepted;
     }},
    flagRow("XXXDEBUG", FlagWord::kFlags, 0, kMmXxxDebug),
    {"XXXSEG|XXXSIG|XXXSIG=*", trapTest},
    {"XXXTESTDERF", erfTest},
    ranged("SPIN_AND_WATCH|SPIN_AND_WATCH=*", monitorSpin, kSpinSeconds, ValueKind::kReal),
};

}  // namespace

// Applies to the whole process. After a call with false, trapTest prints a refusal and fails the
// keyword instead of raising a signal.
void setMmTrapTestsAllowed(bool allowed) {
    g_trapTestsAllowed.store(allowed);
}

// The table has static storage, so the returned pointer stays valid for the whole run.
KeywordTable outputKeywords() {
    return {kOutputTable, std::size(kOutputTable)};
}

// Writes the sum of the failed points' weights to code, 0 when all pass, and returns that same
// pointer. A null code is allowed, but the result is then lost.
int* testErf(int* /*ignored*/, int* code) {
    struct Point {
        double x, low, high;
        int failure;
    };
    // Each weight is its own decimal digit, so a sum names its points: 1010 means that 0.999 and
    // -1e-10 failed.
    static const Point kPoints[] = {{0.00368, 0.00415241659033, 0.00415241659035, 1},
                                    {0.999, 0.8422852702063, 0.8422852702065, 10},
                                    {1.5, 0.966105146474, 0.966105146476, 100},
                                    {-1e-10, 1.128379166e-10, 1.128379168e-10, 1000}};
    int result = 0;
    for (const Point& p : kPoints) {
        double e = std::erf(p.x);
        // erf is odd, so flipping the sign lets the negative point be checked against positive
        // bounds: about -1.128e-10 becomes 1.128e-10.
        if (p.x < 0.0) e = -e;
        if (e < p.low || e > p.high) result += p.failure;
    }
    if (code) *code = result;
    return code;
}

}  // namespace zq::molecule_io
