// Blank-separated tokens of the stored texts (molecule folders, documents, charts, sheets).
#include "core/base/token_text.h"

#include "core/base/base.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// One token: bytes up to blank, '%' and control characters as %XX; the empty text as "%".
std::string EscapeToken(const std::string& text) {
    if (text.empty()) return "%";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f || c == '%')
            out += Format("%%%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool UnescapeToken(const std::string& token, std::string& out) {
    out.clear();
    if (token == "%") return true;
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            out += token[i];
            continue;
        }
        if (i + 2 >= token.size()) return false;
        const int hi = hexDigit(token[i + 1]), lo = hexDigit(token[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::vector<std::string> SplitTokens(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}
