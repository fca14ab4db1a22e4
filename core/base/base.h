// Strings, paths, file calls on UTF-8 paths and the message stack shared by the core library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A shown number's text without a minus on a value that rounds to zero ("-0.0" reads "0.0", "-0.04 Å" is
// kept); every number in the text is taken.
std::string WithoutNegativeZero(std::string text);
void Replace(std::string& text, const std::string& find, const std::string& repl);
std::vector<std::string> Tokenize(const std::string& text, const std::string& sep);
void TrimRight(std::string& text, const std::string& set = "");
void TrimLeft(std::string& text, const std::string& set = "");
void Trim(std::string& text, const std::string& set = "");
int CompareNoCase(const std::string& a, const std::string& b);
std::string ToUpper(const std::string& text);
void MakeUpper(std::string& text);
std::string Left(const std::string& text, size_t n);

std::string GetDocName(const std::string& path);      // "a/b/c.quormol" -> "c"
std::string GetDocPathName(const std::string& path);  // -> "a/b/c"
std::string GetDocSuffix(const std::string& path);    // -> ".quormol"
std::string GetDocPath(const std::string& path);      // -> "a/b"
int CompareDocStrings(const std::string& a, const std::string& b);
std::string QuoteString(const std::string& label);

// The installation folder: ZQ_INSTALL_PATH when set, else the program's folder, or its parent when that
// folder's name has 1 to 4 characters ("bin"). Never the working folder.
std::string GetInstallPath();
// A relative path ("./Databases/Model") taken under the installation folder; absolute paths unchanged.
std::string ResolveInstallPath(const std::string& path);

// POSIX file calls on UTF-8 paths (Linux paths are bytes, so these pass through).
class CUtf8 {
public:
    static int access(const std::string& path, int mode);
    static int stat(const std::string& path, struct ::stat* info);
    static int mkdir(const std::string& path, unsigned mode = 0777);
    static int remove(const std::string& path);
    static int rmdir(const std::string& path);
    // Names in a folder without "." and ".."; false when it cannot be read.
    static bool ReadDirectory(const std::string& path, std::vector<std::string>& names);
    // Replaces `path` by `bytes` through a temporary beside it and a rename; false leaves the old file whole.
    // `mode`: the new file's permissions. `beforeRename` (tests: a kill point) runs once the temporary
    // ("<path>.XXXXXX") is complete.
    static bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* why,
                                unsigned mode = 0644, void (*beforeRename)() = nullptr);
};

enum LevelType : unsigned {
    kLevelError = 0,
    kLevelWarning = 2,
    kLevelNote = 32,
    kLevelYesNo = 512,
    kLevelYesNoCancel = 1024,
    kLevelOkCancel = 2048,
    kLevelSaveQuestion = 4096,
    kLevelSaveDiscard = 8192,
    kLevelOpenReadOnly = 16384,
    kLevelOpenReadOnlyLocked = 32768,
};

struct CMsg {
    LevelType level;
    std::string text;
    std::string sourceFile;
    unsigned line;
};

// Ordered messages of one thread's operations; not thread-safe (one stack per thread).
class CMsgStack {
public:
    void Push(LevelType level, const std::string& text, const std::string& sourceFile, unsigned line, int flags = 0);
    size_t GetSize() const { return msgs_.size(); }
    void Clear() { msgs_.clear(); }
    void Copy(const CMsgStack& other);  // appends
    const CMsg& GetMessage(size_t i) const { return msgs_.at(i); }
    LevelType GetLevel(size_t i) const { return msgs_.at(i).level; }
    const std::string& GetText(size_t i) const { return msgs_.at(i).text; }
    static std::string GetLevelString(LevelType level);

private:
    std::vector<CMsg> msgs_;
};

class CSyncLock {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    std::mutex& Mutex() { return mutex_; }

private:
    std::mutex mutex_;
};

// A formal charge as whole part and fraction (numerator / denominator); 32767/1 means unset.
struct CFraction {
    int numerator = 32767;
    int denominator = 1;
    CFraction() = default;
    CFraction(int n, int d = 1) : numerator(n), denominator(d == 0 ? 1 : d) {}
    bool IsSet() const { return !(numerator == 32767 && denominator == 1); }
    double Value() const { return static_cast<double>(numerator) / denominator; }
    bool operator==(const CFraction& o) const { return numerator == o.numerator && denominator == o.denominator; }
};
