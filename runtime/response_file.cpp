// "@" response files: words read from a small script file as if they stood on the command line.
#include "runtime/response_file.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/text_utils.h"

namespace {

constexpr int kLineSize = 1025;  // 1023 characters, the line feed and the terminator
constexpr int kWordSize = 512;   // 511 characters and the terminator
constexpr size_t kMaxLabel = 32;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

std::string labelText(const char* text) {
    return std::string(text, strnlen(text, kMaxLabel));
}

}  // namespace

int readResponseFile(std::vector<std::string>& words, size_t position, const char* fileText) {
    if (!fileText) return 1;
    // "name@label" starts reading at the label line, so one file can hold several argument sets.
    const char* at = std::strchr(fileText, '@');
    const std::string name = at ? std::string(fileText, at) : std::string(fileText);
    std::string label = at ? labelText(at + 1) : std::string();

    std::unique_ptr<FILE, FileCloser> file(std::fopen(name.c_str(), "r"));
    if (!file) return 1;

    std::vector<std::string> inserted;
    char line[kLineSize];
    char word[kWordSize];
    while (readLine(line, kLineSize, file.get())) {
        const char* rest = nextWord(line, word, kWordSize);
        if (!rest) continue;
        if (word[0] == '#') {
            if (std::strncmp(word, "#@EOF", 5) == 0) {
                if (label.empty()) break;
            } else if (std::strncmp(word, "#GOTO", 5) == 0) {
                if (nextWord(rest, word, kWordSize)) label = labelText(word);
            }
            continue;
        }
        if (word[0] == '@') {
            if (!label.empty() && label == word + 1) label.clear();
            rest = nextWord(rest, word, kWordSize);
            if (!rest) continue;
        }
        if (!label.empty()) continue;
        do {
            if (word[0] == '#') break;  // the rest of the line is a comment
            inserted.emplace_back(word);
        } while ((rest = nextWord(rest, word, kWordSize)));
    }

    const size_t after = position < words.size() ? position + 1 : words.size();
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(after), inserted.begin(), inserted.end());
    return 0;
}
