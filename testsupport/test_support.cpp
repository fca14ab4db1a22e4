// Helpers shared by the test suites.
#include "testsupport/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
