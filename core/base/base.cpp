// Strings, paths, file calls and the message stack.
#include "core/base/base.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

// Supplies the helpers the other core files build on: string editing, path splitting, POSIX file
// calls and a message list. The GetDoc functions first drop trailing slashes, and name, path name
// and suffix share suffixDot, so they agree on where a suffix starts. ResolveInstallPath relies on
// GetInstallPath, which uses GetDocPath in turn. Format runs vsnprintf twice, first on a copy of
// the arguments to measure, since a va_list cannot be walked twice, then to write; the extra byte
// takes the terminating null and is cut off again. A formatting error gives an empty string.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Looks at each '-' in turn and erases it when it is a sign before a number whose digits are all
// 0. "-0.00 eV" becomes "0.00 eV", while "-0.04" keeps its sign because the 4 clears `zero`.
std::string WithoutNegativeZero(std::string text) {
    const auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    for (size_t i = 0; (i = text.find('-', i)) != std::string::npos;) {
        // A sign stands after no letter, digit or point: "C1-C2" and "e-05" hold no signed number there.
        const bool sign = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.');
        size_t end = i + 1;
        // `digits` must become true as well, or a lone "-" or "-." would count as a zero and lose
        // its dash.
        bool digits = false, zero = true;
        for (; digit(end) || (end < text.size() && text[end] == '.'); ++end)
            if (digit(end)) digits = true, zero = zero && text[end] == '0';
        // After the erase, i already stands on the first character behind the sign, so the search
        // goes on from there without a step.
        if (sign && digits && zero) text.erase(i, 1);  // the mantissa decides: "-0.0e+05" is a zero too
        else i = end;
    }
    return text;
}

// Goes on behind the inserted text, so a replacement that contains `find` is not replaced again:
// "a" by "aa" turns "aba" into "aabaa" and ends. An empty `find` would match at every position,
// hence the early return.
void Replace(std::string& text, const std::string& find, const std::string& repl) {
    if (find.empty()) return;
    size_t at = 0;
    while ((at = text.find(find, at)) != std::string::npos) {
        text.replace(at, find.size(), repl);
        at += repl.size();
    }
}

// Empty pieces are kept, so there is one piece more than there are separators: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty piece. An empty separator returns the whole text
// as a single piece.
std::vector<std::string> Tokenize(const std::string& text, const std::string& sep) {
    std::vector<std::string> pieces;
    if (sep.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

namespace {
const char* kWhite = " \t\r\n\f\v";
// An empty set, the default argument of the Trim functions, stands for white space. The result may
// refer to the caller's own set, so it must not outlive that call.
const std::string& trimSet(const std::string& set) {
    static const std::string white(kWhite);
    return set.empty() ? white : set;
}
}  // namespace

void TrimRight(std::string& text, const std::string& set) {
    const size_t end = text.find_last_not_of(trimSet(set));
    // With nothing but characters of the set in the text, npos + 1 would wrap to 0, so that case
    // is spelled out and empties the text.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

void TrimLeft(std::string& text, const std::string& set) {
    // The search gives npos when every character belongs to the set; min turns that into the
    // text's length, and the whole text goes.
    text.erase(0, std::min(text.find_first_not_of(trimSet(set)), text.size()));
}

void Trim(std::string& text, const std::string& set) {
    TrimRight(text, set);
    TrimLeft(text, set);
}

// Compares byte by byte in lower case; when one text is the start of the other, the shorter sorts
// first, so "ab" against "ABC" gives -1. The cast to unsigned char is needed because tolower is
// undefined for negative values.
int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string ToUpper(const std::string& text) {
    std::string out = text;
    MakeUpper(out);
    return out;
}

void MakeUpper(std::string& text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string Left(const std::string& text, size_t n) { return text.substr(0, std::min(n, text.size())); }

namespace {
// Strips repeated slashes too, "a/b//" to "a/b", but stops at one character so that the root "/"
// survives.
std::string withoutTrailingSlash(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
// Position of the suffix's dot within the last component, or npos.
size_t suffixDot(const std::string& p) {
    const size_t slash = p.rfind('/');
    const size_t dot = p.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no suffix.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return std::string::npos;  // ".hidden"
    return dot;
}
}  // namespace

std::string GetDocName(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    const size_t slash = p.rfind('/');
    const size_t dot = suffixDot(p);
    // For the root "/" the start equals the length, which substr accepts, so the name is empty.
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return p.substr(start, (dot == std::string::npos ? p.size() : dot) - start);
}

std::string GetDocPathName(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    const size_t dot = suffixDot(p);
    return dot == std::string::npos ? p : p.substr(0, dot);
}

std::string GetDocSuffix(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    const size_t dot = suffixDot(p);
    return dot == std::string::npos ? std::string() : p.substr(dot);
}

// A bare name such as "c.txt" has no folder and gives an empty string, whereas "/c.txt" gives "/".
std::string GetDocPath(const std::string& path) {
    const std::string p = withoutTrailingSlash(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

int CompareDocStrings(const std::string& a, const std::string& b) {
    // Paths that differ only in trailing slashes are equal: "a/b/" against "a/b" gives 0.
    return withoutTrailingSlash(a) == withoutTrailingSlash(b) ? 0 : (a < b ? -1 : 1);
}

std::string QuoteString(const std::string& label) {
    std::string out = "\"";
    for (char c : label) {
        // Escaping the backslash as well as the quote keeps a backslash at the label's end from
        // swallowing the closing quote.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string GetInstallPath() {
    if (const char* over = std::getenv("ZQ_INSTALL_PATH"); over && *over) return withoutTrailingSlash(over);
    // readlink writes no terminating null, so the string is later built from the returned count n.
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return "/";
    std::string folder = GetDocPath(std::string(buffer.data(), static_cast<size_t>(n)));
    const size_t slash = folder.rfind('/');
    const size_t nameLength = folder.size() - (slash == std::string::npos ? 0 : slash + 1);
    // From "/opt/q/bin/prog" the folder is "/opt/q/bin"; its last name has 3 characters, so
    // "/opt/q" is returned. For "/bin" the parent is the root, which substr(0, 0) would give as an
    // empty string.
    if (nameLength >= 1 && nameLength <= 4 && slash != std::string::npos) folder = slash == 0 ? "/" : folder.substr(0, slash);
    return folder;
}

std::string ResolveInstallPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    const std::string root = GetInstallPath();
    if (rest.empty() || rest == ".") return root;
    // The root already ends in a slash, so joining it the usual way would give "//".
    return root == "/" ? "/" + rest : root + "/" + rest;
}

// The leading :: in these wrappers picks the C library's function; without it the member of the
// same name would be looked up instead.
int CUtf8::access(const std::string& path, int mode) { return ::access(path.c_str(), mode); }
int CUtf8::stat(const std::string& path, struct ::stat* info) { return ::stat(path.c_str(), info); }
int CUtf8::mkdir(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), mode); }
// unlink takes files only; folders go through rmdir.
int CUtf8::remove(const std::string& path) { return ::unlink(path.c_str()); }
int CUtf8::rmdir(const std::string& path) { return ::rmdir(path.c_str()); }

bool CUtf8::ReadDirectory(const std::string& path, std::vector<std::string>& names) {
    // The list is emptied before the folder is opened, so a failed call leaves no names of an
    // earlier one.
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives names in no set order; sorting makes the result the same from run to run.
    std::sort(names.begin(), names.end());
    return true;
}

bool CUtf8::WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* why, unsigned mode,
                            void (*beforeRename)()) {
    // The temporary lies in the target's own folder because rename replaces a file in one step
    // only within one file system. mkstemp overwrites the X's in place, so `temp` then holds the
    // real name.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        if (why) *why = "cannot create a temporary beside it";
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done` until all are
        // out.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The call stands before `&& ok` so that it runs after a failed write too; for close this
    // keeps the descriptor from leaking. The data is flushed before the rename puts the new file
    // in the old one's place.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // mkstemp creates the file for its owner only, so the wanted permissions are set here, before
    // the file appears under its final name.
    if (ok) ::chmod(temp.c_str(), static_cast<mode_t>(mode));
    if (ok && beforeRename) beforeRename();
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        // `ok` still being true here means that all steps before the rename succeeded.
        if (why) *why = ok ? "cannot rename the temporary over it" : "cannot write the temporary";
        return false;
    }
    return true;
}

void CMsgStack::Push(LevelType level, const std::string& text, const std::string& sourceFile, unsigned line, int) {
    msgs_.push_back({level, text, sourceFile, line});
}

void CMsgStack::Copy(const CMsgStack& other) {
    if (&other == this) {
        // Inserting a vector's own range into itself is not allowed, since growth may invalidate
        // the iterators; a copy is appended instead, which doubles the list.
        const std::vector<CMsg> copy = msgs_;
        msgs_.insert(msgs_.end(), copy.begin(), copy.end());
        return;
    }
    msgs_.insert(msgs_.end(), other.msgs_.begin(), other.msgs_.end());
}

std::string CMsgStack::GetLevelString(LevelType level) {
    switch (level) {
        case kLevelError: return "Error: ";
        case kLevelWarning: return "Warning: ";
        case kLevelNote: return "Note: ";
        // The question and open levels have no prefix, so their text is shown as it is.
        default: return "";
    }
}
