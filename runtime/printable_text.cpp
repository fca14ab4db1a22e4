// One line of printable text from bytes another program wrote.
#include "runtime/printable_text.h"

#include <cstring>

void printableLineInto(char* dst, const char* src, size_t n) {
    size_t w = 0;
    for (size_t r = 0; r < n;) {
        const unsigned char c = static_cast<unsigned char>(src[r]);
        if (c < 0x80) {
            dst[w++] = c == '\n' || c == '\r' || c == '\t' ? ' ' : (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
            ++r;
            continue;
        }
        const size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool valid = length > 0 && r + length <= n;
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(src[r + k]) & 0xc0) == 0x80;
        if (!valid) {
            if (length > 0 && r + length > n) break;  // a character the end cut in two goes whole
            dst[w++] = '?';
            ++r;
            continue;
        }
        memmove(dst + w, src + r, length);  // in place too: w never passes r
        w += length;
        r += length;
    }
    dst[w] = '\0';
}

std::string printableLine(const std::string& text) {
    std::string line(text.size() + 1, '\0');
    printableLineInto(&line[0], text.data(), text.size());
    line.resize(std::strlen(line.c_str()));
    return line;
}
