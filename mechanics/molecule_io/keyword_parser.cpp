// The mechanics keyword parser: cuts a keyword string into words and applies the keyword tables in order.
#include "mechanics/molecule_io/keyword_parser.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_flags.h"
#include "runtime/keyword_vocab.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::activeSearchType;
using zq::molecule::LogPRequest;
using zq::molecule::logPRequestRunner;
using zq::molecule::LogPRequestRunner;

namespace zq::molecule_io {

namespace {

constexpr int kWordSize = 128;  // a word holds at most 127 characters
constexpr int kStatusError = 4;
constexpr size_t kListReserve = 1040;  // room beyond the string's length in the two word lists

bool isBlankChar(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool beginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Words that other engines of the suite read: accepted without effect, never recorded.
bool isSilentWord(const char* word) {
    static const char* const kPrefixes[] = {"FINDBEST=", "PREOPT=", "GUESS=",  "RERUN",
                                            "EXECUTE",   "MSTATE=", "LIBCRC=", "HESS="};
    for (const char* prefix : kPrefixes)
        if (beginsWith(word, prefix)) return true;
    if (std::strcmp(word, "QUORVEL") == 0 || std::strcmp(word, "ACCEPT") == 0 ||
        std::strcmp(word, "CONVERGE") == 0)
        return true;
    static const char kPatterns[] =
        "GASES|GAS|MOLECULE|PROTEINS|NUCLEIC|MONATOMIC_*|COMP_NAME=*|LIQUID|LIQUIDS_SOL*|SOLID|SOLUTION|"
        "POLYMER|OPLSAA|TEMP_MIN=*|TEMP_MAX=*|PRESS_INT=*|VOLUME_MAX=*|VOLUME_MIN=*";
    return matchKeyword(kPatterns, word) != 0;
}

// The entries, in test order, that can take a word beginning with each character: an entry belongs to the
// character that starts any of its alternatives (both cases for capitals, every character for "?" and "*").
struct KeywordIndex {
    std::vector<const KeywordEntry*> byFirst[256];
};

KeywordIndex buildIndex() {
    KeywordIndex index;
    const KeywordTable tables[] = {runKeywords(), forceFieldKeywords(), dynamicsKeywords(), outputKeywords()};
    for (const KeywordTable& table : tables) {
        for (const KeywordEntry& entry : table) {
            // The starting characters as bits, visited set bit by set bit: every job builds the index, and a
            // test of all 256 characters per entry cost more than the rest of its keyword parsing.
            uint64_t starts[4] = {};
            auto mark = [&starts](unsigned c) { starts[c >> 6] |= uint64_t{1} << (c & 63); };
            bool atStart = true;
            for (const char* p = entry.pattern; *p; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c == '|') {
                    atStart = true;
                    continue;
                }
                if (!atStart) continue;
                atStart = false;
                if (c == '?' || c == '*') {
                    for (uint64_t& s : starts) s = ~uint64_t{0};
                } else {
                    mark(c);
                    if (c >= 'A' && c <= 'Z') mark(static_cast<unsigned>(std::tolower(c)));
                }
            }
            starts[0] &= ~uint64_t{1};  // no word begins with the character 0
            for (unsigned w = 0; w < 4; ++w)
                for (uint64_t bits = starts[w]; bits != 0; bits &= bits - 1)
                    index.byFirst[64 * w + static_cast<unsigned>(__builtin_ctzll(bits))].push_back(&entry);
        }
    }
    return index;
}

// The keyword entry that takes the word, tables in their fixed order; null when none.
const KeywordEntry* findKeyword(const char* word) {
    static const KeywordIndex index = buildIndex();  // built once; the tables are constant
    for (const KeywordEntry* entry : index.byFirst[static_cast<unsigned char>(word[0])])
        if (matchKeyword(entry->pattern, word)) return entry;
    return nullptr;
}

// The number after the "=" of a ranged keyword, read once before its handler runs: no number at all is an
// invalid option, text after it or a value outside the range a bad value. A word without "=" has no number.
KeywordOutcome readRangedValue(KeywordContext& ctx, const KeywordEntry& entry) {
    ctx.hasNumber = false;
    if (!std::strchr(ctx.word, '=')) return KeywordOutcome::kAccepted;
    double x = 0.0;
    const KeywordOutcome read = readNumber(ctx, ctx.value, entry.kind, &x);
    if (read != KeywordOutcome::kAccepted) return read;
    if (!withinRange(x, *entry.range)) return outOfRange(ctx, *entry.range);
    ctx.hasNumber = true;
    ctx.number = x;
    ctx.integer = entry.kind == ValueKind::kReal ? 0 : static_cast<int32_t>(x);  // the range keeps 32 bits
    return KeywordOutcome::kAccepted;
}

// A handler-less entry: clear, then set, bits of its flag word.
KeywordOutcome changeFlagWord(MmMolecule& mol, const KeywordEntry& entry) {
    uint32_t& w = entry.word == FlagWord::kFlags2   ? mol.flags2
                  : entry.word == FlagWord::kFlags3 ? mol.flags3
                                                    : mol.flags;
    w = (w & ~entry.clearBits) | entry.setBits;
    return KeywordOutcome::kAccepted;
}

void ensureList(std::string& list, int32_t& capacity, size_t textLength) {
    if (capacity != 0) return;
    capacity = static_cast<int32_t>(textLength + kListReserve);
    list.clear();
    list.reserve(static_cast<size_t>(capacity));
}

void recordAccepted(MmMolecule* mol, const char* word, size_t textLength) {
    ensureList(mol->acceptedKeywords, mol->acceptedKeywordsCapacity, textLength);
    const long room =
        static_cast<long>(mol->acceptedKeywordsCapacity) - static_cast<long>(std::strlen(word)) - 8;
    std::string& list = mol->acceptedKeywords;
    if (static_cast<long>(list.size()) < room) {
        list += word;
        list += ' ';
    } else if (list.size() < 3 || list.compare(list.size() - 3, 3, "...") != 0) {
        list += " ......";
    }
}

void recordPassOn(MmMolecule* mol, const char* word, size_t textLength) {
    ensureList(mol->passOnKeywords, mol->passOnKeywordsCapacity, textLength);
    std::string& list = mol->passOnKeywords;
    if (list.size() + std::strlen(word) + 2 < static_cast<size_t>(mol->passOnKeywordsCapacity)) {
        list += ' ';
        list += word;
    }
}

void echoWord(const KeywordContext& ctx, const char* word) {
    if (ctx.accepted == 0)
        printMsg("KEYWORDS: ");
    else if (ctx.accepted % 5 == 0)
        printMsg("\n      ... ");
    printMsg("%s ", word);
}

// The word read again with its letters as written, the keyword before its "=" upper-cased: a path on a
// case-sensitive file system is another file in capitals. The word spans the same characters either way.
void keepValueCase(const char* wordStart, char* word, char* value) {
    splitKeyValue(wordStart, word, value, kWordSize, true);
    for (char* c = word; *c && *c != '='; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
}

// "#@TAG": the position right after the "##" word holding TAG, or null when there is none.
const char* findJumpTarget(const char* text, const char* searchFrom, const char* tag) {
    const size_t tagLength = std::strlen(tag);
    for (const char* hit = std::strstr(searchFrom, tag); hit; hit = std::strstr(hit + 1, tag)) {
        if (hit - text < 3) continue;
        if (hit[-1] != '#' || hit[-2] != '#' || !isBlankChar(hit[-3])) continue;
        const char* end = hit + tagLength;
        while (*end && !isBlankChar(*end)) ++end;
        return end;
    }
    return nullptr;
}

// Outcome of the words that no keyword pattern takes (silent group, method, basis, SUB:, pass-on,
// NOBADKEYWORDS).
enum class Fallback { kAccepted, kFailed, kEndString };

Fallback resolveUnknown(KeywordContext& ctx, char* word) {
    MmMolecule* mol = ctx.mol;
    char* methodText = mol->options.methodText;
    ctx.recordWord = false;
    if (isSilentWord(word)) return Fallback::kAccepted;
    // "AMBER" alone is a mechanics method word, but as a keyword it needs its variant (AMBER98, AMBER99).
    if (std::strcmp(word, "AMBER") != 0 && IsWordMethod(word)) {
        if (std::strlen(word) >= static_cast<size_t>(kMmMethodTextSize)) {
            printMsg("\nTo many characters in : '%s' (%s)\n", word, methodText);
            ctx.status = kStatusError;
            return Fallback::kFailed;
        }
        std::memcpy(methodText, word, std::strlen(word) + 1);  // length checked above
        return Fallback::kAccepted;
    }
    if (methodText[0] != '\0' && IsBasis(word)) {
        const std::string joined = std::string(methodText) + " " + word;
        if (joined.size() >= static_cast<size_t>(kMmMethodTextSize)) {
            printMsg("\nTo many characters in : '%s' (%s)\n", word, methodText);
            ctx.status = kStatusError;
            return Fallback::kFailed;
        }
        std::memcpy(methodText, joined.c_str(), joined.size() + 1);
        return Fallback::kAccepted;
    }
    if (std::strncmp(word, "SUB:", 4) == 0) {
        std::memmove(word, word + 4, std::strlen(word + 4) + 1);
        if (word[0] == '\0') return Fallback::kEndString;
        ctx.recordWord = true;
        ctx.passOnWord = true;
        return Fallback::kAccepted;
    }
    if (ctx.passOnOn) {
        if (ctx.recordOn) {
            ctx.recordWord = true;
            ctx.passOnWord = IsProp(word) == 0;
        }
        return Fallback::kAccepted;
    }
    if (mol->flags & kMmAcceptUnknownWords) {
        ctx.recordWord = true;
        return Fallback::kAccepted;
    }
    printMsg("\nInvalid QUORVEL Mechanics option: %s\n", word);
    ctx.status = kStatusError;
    return Fallback::kFailed;
}

// Carries out the cLogP model requests the parse of one text recorded, in order. The first that fails prints
// its problem, ends the rest and takes its word and those after it out of the word lists (a parse used to stop
// at that word); 4 then, else 0.
int carryOutLogPRequests(MmMolecule* mol) {
    if (mol->logPRequests.empty()) return 0;
    std::vector<LogPRequest> requests;
    requests.swap(mol->logPRequests);
    const LogPRequestRunner run = logPRequestRunner();
    for (const LogPRequest& request : requests) {
        if (!run) {
            printMsg("\nNo cLogP model in this program for '%s'\n", request.text.c_str());
        } else {
            const int result = run(request);
            if (result == 0) continue;
            printMsg("\nProblem setting up LOGP calculation (%d) '%s'\n", result, request.text.c_str());
        }
        mol->acceptedKeywords.resize(std::min(mol->acceptedKeywords.size(), request.acceptedLength));
        mol->acceptedKeywordsCapacity = request.acceptedCapacity;
        mol->passOnKeywords.resize(std::min(mol->passOnKeywords.size(), request.passOnLength));
        mol->passOnKeywordsCapacity = request.passOnCapacity;
        return kStatusError;
    }
    return 0;
}

}  // namespace

int parseMmKeywords(const char* text, MmMolecule* mol, int32_t* maxCycles, std::vector<char>* hintNames,
                    int32_t* hintCount, int32_t* hintCapacity) {
    if (!text || !mol) return 0;
    int32_t scratchCycles = 0;
    KeywordContext ctx;
    ctx.mol = mol;
    ctx.text = text;
    ctx.maxCycles = maxCycles ? maxCycles : &scratchCycles;
    ctx.hintNames = hintNames;
    ctx.hintCount = hintCount;
    ctx.hintCapacity = hintCapacity;
    const size_t textLength = std::strlen(text);
    char word[kWordSize];
    char value[kWordSize];
    const char* p = text;
    for (;;) {
        while (*p && isBlankChar(*p)) ++p;
        ctx.wordOffset = static_cast<size_t>(p - text);
        const char* next = splitKeyValue(p, word, value, kWordSize);
        if (!next || word[0] == '\0') break;
        const char* wordEnd = next;
        p = next;
        ctx.recordOn = (mol->flags & kMmRawKeywordLines) == 0;
        ctx.passOnOn = activeSearchType(mol) >= 1 && mol->options.methodText[0] != '\0';

        if ((beginsWith(word, "MM:") || beginsWith(word, "BE:")) && word[3] != '\0') continue;
        if (activeSearchType(mol) != 0 && beginsWith(word, "PROP:CONF:")) continue;

        if (std::strcmp(word, "C") == 0) continue;
        if (word[0] == '#') {
            if (word[1] == '\0') {
                const char* newline = std::strchr(p, '\n');
                if (!newline) break;
                p = newline;
                continue;
            }
            if (word[1] == '#') break;
            if (word[1] == '@' && word[2] != '\0') {
                const char* tag = word + 2;
                const size_t wordLength = static_cast<size_t>(wordEnd - (text + ctx.wordOffset));
                const size_t from = std::min(textLength, static_cast<size_t>(wordEnd - text) + wordLength);
                const char* target = findJumpTarget(text, text + from, tag);
                if (!target) {
                    printMsg("ERROR: tag '%s' not found.  Ignoring remaining keywords.\n", tag);
                    break;
                }
                if (mol->flags & kMmEcho) {
                    if (ctx.accepted == 0)
                        printMsg("KEYWORDS: ");
                    else if (ctx.accepted % 5 == 0)
                        printMsg("\n      ... ");
                    printMsg("[tag: %s] ", tag);
                }
                ++ctx.accepted;
                p = target;
            }
            continue;
        }

        ctx.word = word;
        ctx.value = value;
        ctx.recordWord = true;
        ctx.passOnWord = false;
        if (const KeywordEntry* entry = findKeyword(word)) {
            if (entry->flags & kKwPathValue) keepValueCase(text + ctx.wordOffset, word, value);
            ctx.recordWord = (entry->flags & kKwNotRecorded) == 0;
            ctx.passOnWord = (entry->flags & kKwPassOn) != 0 && ctx.passOnOn;
            KeywordOutcome outcome = KeywordOutcome::kAccepted;
            ctx.hasNumber = false;
            if (entry->range) outcome = readRangedValue(ctx, *entry);
            if (outcome == KeywordOutcome::kAccepted)
                outcome = entry->handler ? entry->handler(ctx) : changeFlagWord(*mol, *entry);
            if (outcome == KeywordOutcome::kReturnNow) {
                // Requests recorded before this word were carried out before it in a parse that stopped here.
                return carryOutLogPRequests(mol) != 0 ? kStatusError : ctx.status;
            }
            if (outcome == KeywordOutcome::kFailed) break;
            if (outcome == KeywordOutcome::kSkipped) continue;
        } else {
            const Fallback fallback = resolveUnknown(ctx, word);
            if (fallback != Fallback::kAccepted) break;
        }

        if (mol->flags & kMmEcho) echoWord(ctx, word);
        ++ctx.accepted;
        if (ctx.recordOn && ctx.recordWord) recordAccepted(mol, word, textLength);
        if (ctx.passOnWord) recordPassOn(mol, word, textLength);
    }

    if ((mol->flags & kMmEcho) && ctx.accepted > 0 && textLength > 0) printMsg("\n");
    if (carryOutLogPRequests(mol) != 0) return kStatusError;
    if (ctx.status != 0) return kStatusError;
    if (ctx.confAnal && mol->options.methodText[0] == '\0' && !std::strstr(text, " SKIPPROP") &&
        !std::strstr(text, " DOPROPS"))
        mol->flags3 |= kMm3SkipProp;
    if (ctx.tolScale > 0.0) {
        mol->options.baseTolerance *= ctx.tolScale;
        mol->options.energyTolerance *= ctx.tolScale;
        mol->options.gradientTolerance *= ctx.tolScale;
    }
    if ((mol->flags2 & kMm2Dynamics) && ctx.simTime > 0.0 && *ctx.maxCycles < 0 &&
        mol->options.timeStep > 0.0) {
        // A count past the counter saturates; the run's set-up check refuses it (kMaxDynamicsCycles).
        const double asked = ctx.simTime / mol->options.timeStep;
        const double steps = std::min(asked, static_cast<double>(INT32_MAX - 2));
        const int32_t maxCycles = static_cast<int32_t>(steps) + 2;
        *ctx.maxCycles = maxCycles;
        mol->options.optCycles = maxCycles;
    } else if (ctx.simTime > 0.0 && *ctx.maxCycles < 0) {
        // Owed to a simulation time that no dynamics settled (a later word turned dynamics off).
        *ctx.maxCycles = 0;
    }
    return 0;
}

int checkMmKeywords(const char* text) {
    MmMolecule scratch;
    initMmDefaults(&scratch);
    int32_t cycles = 0;
    return parseMmKeywords(text, &scratch, &cycles, nullptr, nullptr, nullptr) == 0 ? 1 : 0;
}

}  // namespace zq::molecule_io
