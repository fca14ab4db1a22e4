// Fuzz target: line reading and the keyword-word parsers on arbitrary text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* f = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "rb")) {
        // With 64 bytes, a longer line of input meets readLine's size limit.
        char line[64];
        while (readLine(line, sizeof line, f)) {
        }
        fclose(f);
    }
    std::string cstr(text.c_str());  // parsers take terminated texts
    char word[128], value[128];
    // One size bounds both buffers, so they must stay equally long; the loop ends when the parser
    // returns null, so each call has to move on through the text.
    for (const char* rest = cstr.c_str(); rest;) rest = splitKeyValue(rest, word, value, sizeof word);
    for (const char* rest = cstr.c_str(); rest;) rest = nextWord(rest, word, sizeof word);
    char quoted[96];
    quoteText(cstr.c_str(), quoted, '"', sizeof quoted);
    matchKeyword(cstr.c_str(), "ABORTONSIGNAL");
    matchKeyword("PRINTLEV|PRINT|A*B|X?Z", cstr.c_str());
    atomSymbolToNum(cstr.c_str());
    // Nine bytes leave room for a terminator after the limit of 8.
    char trimmed[9];
    trimCopy(trimmed, cstr.c_str(), 8);
    return 0;
}
