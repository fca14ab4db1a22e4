// Helpers shared by the test suites.
#include "testsupport/test_support.h"

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/messages.h"

namespace zq::test {

TempDir::TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/") + tag + "_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

CwdGuard::CwdGuard() : saved_(std::filesystem::current_path().string()) {}

CwdGuard::~CwdGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string readGz(const std::string& path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[65536];
    int got = 0;
    while ((got = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    gzclose(f);
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace zq::test

namespace zq::test {

std::string& capturedOutput() {
    static std::string text;
    return text;
}

int captureOutput(const char* text) {
    capturedOutput() += text;
    return 0;
}

MessageCapture::MessageCapture() {
    capturedOutput().clear();
    setOutputCB(captureOutput);
}

MessageCapture::~MessageCapture() { setOutputCB(printToStdout); }

}  // namespace zq::test

namespace zq::test {

Printed parsePrinted(const std::string& token) {
    Printed p;
    p.value = std::strtod(token.c_str(), nullptr);
    const size_t dot = token.find('.');
    const size_t e = token.find('e');
    int decimals = 0;
    if (dot != std::string::npos)
        decimals = static_cast<int>((e == std::string::npos ? token.size() : e) - dot - 1);
    const int exponent = e == std::string::npos ? 0 : std::atoi(token.c_str() + e + 1);
    p.rounding = 0.5 * std::pow(10.0, exponent - decimals);
    return p;
}

std::vector<Printed> numbersAfter(const std::string& text, const std::string& label) {
    std::vector<Printed> out;
    const size_t at = text.find(label);
    if (at == std::string::npos) return out;
    const size_t end = text.find('\n', at + 1);
    std::istringstream words(text.substr(at + label.size(), end - at - label.size()));
    std::string w;
    while (words >> w) {
        if (w.find_first_of("0123456789") == std::string::npos || w[0] == '(') break;
        out.push_back(parsePrinted(w));
    }
    return out;
}

}  // namespace zq::test
