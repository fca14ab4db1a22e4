// Helpers shared by the test suites.
#include "testsupport/test_support.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "runtime/file_utils.h"
#include "runtime/folder_lock.h"
#include "runtime/messages.h"

namespace zq::test {

// Gives tests folders, disks and locks that last as long as an object, one process-wide string
// that collects printed messages, and parsers for printed reports and sectioned text. The guard
// types acquire in the constructor and undo in the destructor, so the order of declaration in a
// test sets the order of undoing. Message captures share the global text, the keep flag and a
// pointer to the innermost capture; each saves the state it finds and puts it back, which works
// only if they end in the reverse order of their creation.
TempDir::TempDir(const char* tag) {
    std::string pattern = std::string("/tmp/") + tag + "_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real folder name. On failure
    // path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

CwdGuard::CwdGuard() : saved_(std::filesystem::current_path().string()) {}

CwdGuard::~CwdGuard() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when the saved folder no longer
    // exists.
    std::filesystem::current_path(saved_, ec);
}

bool pathExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and fail on a dangling one.
    return lstat(path.c_str(), &st) == 0;
}

std::string readGz(const std::string& path) {
    std::string text;
    // zlib's gzopen also reads a file without a gzip header, passing its bytes through unchanged.
    // The loop below ends at 0 (end) or a negative value (error), so text decoded before an error
    // is still returned.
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

SmallDisk::SmallDisk(const std::string& folder) {
    if (folder.empty()) own_ = std::make_unique<TempDir>("zq_small_disk");
    path_ = folder.empty() ? own_->path() : folder;
    // Room for a job folder's inputs and a few results; fill() takes the rest.
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts even while files on the disk are open. This body runs before own_ is
    // destroyed, so the temporary folder is no longer a mount point when TempDir removes it.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    zq::runtime::forgetNoticedFullDisk();  // the disk was full on purpose, and is gone
}

void SmallDisk::fill(size_t room) {
    const std::string filler = path_ + "/.filler";
    // O_APPEND lets a second fill() extend the filler that is already there instead of overwriting
    // its start, which would take no new room.
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(size_t{1} << 16, 0);
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    struct stat st {};
    // Cutting the filler's tail frees the room: a filler of 4,000,000 bytes with room 8192 is cut
    // to 3,991,808. A room as large as the filler or larger cuts it to 0.
    if (::fstat(fd, &st) == 0)
        [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size > static_cast<off_t>(room) ? st.st_size - static_cast<off_t>(room) : 0);
    ::close(fd);
}

void SmallDisk::release() {
    ::unlink((path_ + "/.filler").c_str());
}

FolderHolder::FolderHolder(const std::string& folder, const std::string& mark) {
    // When the lock is not taken, any descriptor handed back is closed and fd_ reset to -1, so
    // held() is false and "_inuse" is left untouched.
    if (zq::runtime::lockFolderItself(folder, &fd_) != zq::runtime::FolderLockResult::kTaken) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return;
    }
    writeFile(folder + "/_inuse", mark);
}

FolderHolder::~FolderHolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::map<std::string, std::string> folderBytes(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = std::filesystem::relative(it->path(), folder, ec).generic_string();
        // Tested before is_directory, which follows links: a link to a folder would otherwise be
        // recorded as a folder.
        if (it->is_symlink(ec)) {
            out[name] = "link";
        } else if (it->is_directory(ec)) {
            out[name + "/"] = "";
        } else {
            out[name] = readFile(it->path().string());
        }
    }
    return out;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace zq::test

namespace zq::test {

namespace {

// Process-wide as the output callback is: the lock over capturedOutput() for printing threads, whether the
// innermost capture keeps messages, and that capture.
std::mutex g_captureLock;
// Atomic so that printing threads can test it without the lock. It starts true, so captureOutput
// also records when it is installed with no capture alive.
std::atomic<bool> g_keepMessages{true};
// Neither atomic nor under the lock: captures must not be created or destroyed by several threads
// at once.
MessageCapture* g_innermostCapture = nullptr;

}  // namespace

std::string& capturedOutput() {
    static std::string text;
    return text;
}

int captureOutput(const char* text) {
    if (!g_keepMessages.load()) return 0;
    std::lock_guard<std::mutex> hold(g_captureLock);
    capturedOutput() += text;
    return 0;
}

// The outer capture and its mode are read in the initializers, before the body overwrites both
// globals. The outer text is swapped into saved_; without an outer capture, whatever text was left
// over is discarded. The mode is set before the callback is installed, so the first message
// already obeys it.
MessageCapture::MessageCapture(Mode mode) : outer_(g_innermostCapture), outerKeep_(g_keepMessages.load()) {
    {
        std::lock_guard<std::mutex> hold(g_captureLock);
        if (outer_) saved_.swap(capturedOutput());
        capturedOutput().clear();
    }
    g_keepMessages.store(mode == kKeep);
    g_innermostCapture = this;
    setOutputCB(captureOutput);
}

MessageCapture::~MessageCapture() {
    g_innermostCapture = outer_;
    g_keepMessages.store(outerKeep_);
    // The outermost capture leaves its text in capturedOutput(), readable until the next capture
    // clears it. An inner one swaps the outer text back, and its own is lost with saved_.
    if (!outer_) {
        setOutputCB(printToStdout);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_captureLock);
        capturedOutput().swap(saved_);
    }
    setOutputCB(captureOutput);
}

std::string MessageCapture::snapshot() const {
    // The copy is made under the lock, because an append from another thread could reallocate the
    // string meanwhile.
    std::lock_guard<std::mutex> hold(g_captureLock);
    return capturedOutput();
}

void MessageCapture::clear() {
    std::lock_guard<std::mutex> hold(g_captureLock);
    capturedOutput().clear();
}

void MessageCapture::keep(bool on) { g_keepMessages.store(on); }

bool MessageCapture::keeping() const { return g_keepMessages.load(); }

}  // namespace zq::test

namespace zq::test {

// The rounding is half of ten to the power (exponent - decimals). "-1.250e+02" has 3 decimals and
// exponent 2, giving the value -125 and the rounding 0.5 * 10^-1 = 0.05; "42" gives 0.5.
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
    // Searching from at + 1 lets a label begin with a newline, to tie it to the start of a line.
    // On a last line without a newline, end is npos and substr stops at the end of the text.
    const size_t end = text.find('\n', at + 1);
    std::istringstream words(text.substr(at + label.size(), end - at - label.size()));
    std::string w;
    while (words >> w) {
        // A word without a digit or one opening with "(" ends the list: "1.5 2.0 kcal 7" yields
        // two numbers.
        if (w.find_first_of("0123456789") == std::string::npos || w[0] == '(') break;
        out.push_back(parsePrinted(w));
    }
    return out;
}

}  // namespace zq::test

namespace zq::test {

namespace {

// Only s is converted to upper case, so word must be given in capitals.
bool startsNoCase(const std::string& s, const char* word) {
    size_t i = 0;
    for (; word[i]; ++i) {
        if (i >= s.size() || std::toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
    }
    return true;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

int sectionDataLines(const std::string& text, const std::string& section) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\n\r\f", at);
        if (end == std::string::npos) end = text.size();
        const std::string whole = text.substr(at, end - at);
        if (whole.empty()) lines.emplace_back();
        // A line of 300 characters becomes pieces of 130, 130 and 40, each judged below as a line
        // of its own.
        for (size_t piece = 0; piece < whole.size(); piece += 130) lines.push_back(whole.substr(piece, 130));
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    bool inside = false;
    int count = 0;
    for (const std::string& line : lines) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#' || line[first] == '*') continue;
        // Looks at column 1, not at the first non-blank, so an indented "$" is data.
        if (line[0] != '$') {
            count += inside ? 1 : 0;
            continue;
        }
        if (startsNoCase(line, "$BEGIN")) {
            std::istringstream words(line.substr(6));
            std::string name;
            // Another section's name turns counting off even without a "$END" before it; a
            // "$BEGIN" without a name changes nothing.
            if (words >> name) inside = equalNoCase(name, section);
        } else if (startsNoCase(line, "$EXTEND")) {
            break;
        } else if (startsNoCase(line, "$END")) {
            inside = false;
        }
    }
    return count;
}

}  // namespace zq::test
