// Helpers shared by the test suites: temporary folders and whole-file reads and writes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/messages.h"

namespace zq::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const char* tag = "zq_test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Restores the current folder when a test changed it.
class CwdGuard {
public:
    CwdGuard();
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string saved_;
};

std::string readFile(const std::string& path);  // "" when it cannot be read
std::string readGz(const std::string& path);    // a file's text, gzip-compressed or plain; "" when unreadable
void writeFile(const std::string& path, const std::string& text);
// Whether anything (a dangling link included) is at the path.
bool pathExists(const std::string& path);
// A folder's whole state, to compare before and after: every entry below it (names relative to it; a
// sub-folder ends in "/" and holds "", a link holds "link") with its bytes.
std::map<std::string, std::string> folderBytes(const std::string& folder);

// A small file system of its own (tmpfs) mounted on a fresh folder, or over `folder` (hiding what it holds),
// for runs on a full disk; only where this process may mount (root in a container): mounted() says, and a
// test skips without it. Unmounted when the object goes.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder = "");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Fills the disk with one file, then gives `room` bytes of it back (whole pages).
    void fill(size_t room = 0);
    // Gives back all the room fill() took.
    void release();

private:
    std::unique_ptr<TempDir> own_;
    std::string path_;
    bool mounted_ = false;
};

// Holds a job folder as a live run does: the lock on the folder itself, and "_inuse" holding `mark`
// ("<pid> <host> <program>"). Let go when the object goes; the file stays, as a killed run leaves it.
class FolderHolder {
public:
    FolderHolder(const std::string& folder, const std::string& mark);
    ~FolderHolder();
    FolderHolder(const FolderHolder&) = delete;
    FolderHolder& operator=(const FolderHolder&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace zq::test

namespace zq::test {

// Output callback for tests: appends every message to capturedOutput() (under a lock: several threads may
// print) unless a MessageCapture drops them. A MessageCapture installs it; hand it to a printer that asks.
int captureOutput(const char* text);
std::string& capturedOutput();

// Collects every message while it lives (starting empty), from any thread; standard output gets them again
// afterwards. Captures nest: an inner one starts empty and, when it goes, gives the outer one back the
// messages, its text and its keeping or dropping.
class MessageCapture {
public:
    // kDrop: messages go nowhere until keep(true), for a quiet suite that looks at a few stretches only.
    enum Mode { kKeep, kDrop };
    explicit MessageCapture(Mode mode = kKeep);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    // The text so far; read it when no other thread prints (snapshot() while one may).
    const std::string& text() const { return capturedOutput(); }
    std::string snapshot() const;
    void clear();
    // From now on keep (true) or drop (false) the messages (those of the innermost live capture).
    void keep(bool on);
    bool keeping() const;

private:
    MessageCapture* outer_;  // the capture this one is inside, or none
    bool outerKeep_;
    std::string saved_;  // the outer capture's text
};

}  // namespace zq::test

namespace zq::test {

// A number of a fixed-layout report and half a unit of its last printed digit.
struct Printed {
    double value = 0.0, rounding = 0.0;
};
Printed parsePrinted(const std::string& token);
// The numbers printed after a label on the first line that holds it, up to the first word that is not one.
std::vector<Printed> numbersAfter(const std::string& text, const std::string& label);

}  // namespace zq::test

namespace zq::test {

// Data lines of the sections named section (any case) in the text of a parameter file laid out in
// "$BEGIN name" ... "$END" sections, counted apart from the program's readers: lines end at LF, FF, CR or
// CR LF and come in pieces of 130 characters; a line that is empty after its leading blanks, or whose first
// non-blank is "#" or "*", is a comment; a "$" in column 1 makes a control line; counting stops at
// "$EXTEND". Every data line counts, whatever it holds.
int sectionDataLines(const std::string& text, const std::string& section);

}  // namespace zq::test
