// sscanf's subset for parameter lines: integers, reals and bounded words.
#include "mechanics/forcefield/field_scan.h"

#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zq::forcefield {

namespace {

// isspace of the C locale, inline.
bool blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skipBlanks(const char* p) {
    while (blank(*p)) ++p;
    return p;
}

// The common case the fast way: a number from_chars reads (correctly rounded, as strtod) that ends the field.
// Anything else (a sign, a hexadecimal or out-of-range number, a number running into other characters) is
// left to strtol / strtod, so that the result is always theirs. from_chars stops where the number ends: the
// field was read whole when a blank or the end of the line follows.
template <typename T>
bool plainNumber(const char* p, const char* lineEnd, T& value, const char*& end) {
    const auto [ptr, ec] = std::from_chars(p, lineEnd, value);
    if (ec != std::errc() || ptr == p || (ptr != lineEnd && !blank(*ptr))) return false;
    end = ptr;
    return true;
}

}  // namespace

int scanFields(const char* line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* p = line;
    const char* const lineEnd = line + std::strlen(line);
    int stored = 0;
    bool converted = false;  // a conversion was tried on input that had not ended
    for (const char* f = format; *f; ++f) {
        if (blank(*f)) {
            p = skipBlanks(p);
            continue;
        }
        if (*f != '%') {
            if (*p != *f) break;
            ++p;
            continue;
        }
        ++f;
        int width = 0;
        while (*f >= '0' && *f <= '9') width = 10 * width + (*f++ - '0');
        p = skipBlanks(p);
        if (*p == '\0') {
            va_end(args);
            return converted ? stored : -1;
        }
        converted = true;
        const char* end = nullptr;
        if (*f == 'd') {
            int v = 0;
            if (!plainNumber(p, lineEnd, v, end)) {
                char* e = nullptr;
                const long w = std::strtol(p, &e, 10);
                v = static_cast<int>(w);  // as sscanf stores it
                end = e;
            }
            if (end == p) break;
            *va_arg(args, int*) = v;
        } else if (f[0] == 'l' && f[1] == 'f') {
            ++f;
            double v = 0.0;
            if (!plainNumber(p, lineEnd, v, end)) {
                char* e = nullptr;
                v = std::strtod(p, &e);
                end = e;
            }
            if (end == p) break;
            *va_arg(args, double*) = v;
        } else if (*f == 's') {
            char* out = va_arg(args, char*);
            int n = 0;
            while (*p && !blank(*p) && (width == 0 || n < width)) out[n++] = *p++;
            out[n] = '\0';
            end = p;
        } else {
            break;  // a conversion this reader does not know
        }
        p = end;
        ++stored;
    }
    va_end(args);
    return stored;
}

std::vector<std::string> splitWords(const char* text) {
    std::vector<std::string> words;
    words.reserve(16);  // parameter lines: one allocation, not one per doubling
    const char* p = text;
    while (*p) {
        p = skipBlanks(p);
        if (!*p) break;
        const char* start = p;
        while (*p && !blank(*p)) ++p;
        words.emplace_back(start, static_cast<size_t>(p - start));
    }
    return words;
}

}  // namespace zq::forcefield
