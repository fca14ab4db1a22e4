// Stack traces appended to the job's TRACE file, with symbols from the dynamic table or a linker map.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/signal_traps.h"
#include "runtime/trap_internal.h"

namespace {

enum : size_t { kTraceTextRoom = 4000 };  // the trace text may use bytes 10,000 to 14,000 of its block

// The demangler allocates its result with malloc, hence the free as deleter. A name it can't
// decode, such as a plain C symbol, comes back unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return (status == 0 && out) ? std::string(out.get()) : std::string(name);
}

// The map shares the program's name: "engine.exe" and "engine" both give "engine.map", while
// "engine.v2" gives "engine.v2.map", as only ".exe", in either case, is replaced. Empty while the
// program's folder is unknown.
std::string mapPath() {
    const JobSettings& s = jobSettings();
    if (!s.binDir[0]) return "";
    std::string name = s.execName;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".exe") == 0) {
        name = name.substr(0, dot + 1) + "map";
    } else {
        name += ".map";
    }
    return std::string(s.binDir) + "/" + name;
}

// Load address of the module holding this code: the program whose map lies beside it.
const void* ownBase() {
    // Looked up once, through the address of this very function; null when the lookup fails, which
    // formatTrace takes as no map for the frame.
    static const void* base = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<void*>(&ownBase), &info) ? info.dli_fbase : nullptr;
    }();
    return base;
}

// One line per frame; the text stops at the room of the trace block.
std::string formatTrace(void* const* frames, int count) {
    std::string map = mapPath();
    // Opened only to see that it can be read; an empty map name then spares every frame a lookup
    // bound to fail.
    if (FILE* f = map.empty() ? nullptr : fopen(map.c_str(), "r")) {
        fclose(f);
    } else {
        map.clear();
    }
    std::string text = " Stack Trace:\n";
    for (int i = 0; i < count; ++i) {
        char line[1200];
        auto address = reinterpret_cast<uintptr_t>(frames[i]);
        // A null address ends the trace, later frames included.
        if (address == 0) {
            snprintf(line, sizeof line, " --no offset---- problem with frame %d (0) [0]\n", i + 1);
            text += line;
            break;
        }
        int n = snprintf(line, sizeof line, "  %2d %08llx:", i + 1, static_cast<unsigned long long>(address));
        Dl_info info{};
        bool known = dladdr(frames[i], &info) != 0;
        if (known && info.dli_fname) {
            const char* base = strrchr(info.dli_fname, '/');
            n += snprintf(line + n, sizeof line - n, " %s", base ? base + 1 : info.dli_fname);
        }
        uint64_t offset = 0;
        std::string mapped;
        if (known && info.dli_sname) {
            std::string name = demangle(info.dli_sname);
            auto disp = static_cast<unsigned long>(address - reinterpret_cast<uintptr_t>(info.dli_saddr));
            // A demangled function already shows its parameters. A plain name gets "()", as in
            // "main() + 0x1c", because printStackTraceImpl recognises a symbol by the ") + 0x"
            // after it.
            const char* parens = name.find('(') == std::string::npos ? "()" : "";
            snprintf(line + n, sizeof line - n, " %.900s%s + 0x%lx\n", name.c_str(), parens, disp);
        } else if (!map.empty() && info.dli_fbase && info.dli_fbase == ownBase() &&
                   !(mapped = mapFileLookup(address - reinterpret_cast<uintptr_t>(info.dli_fbase), map.c_str(),
                                            &offset))
                        .empty()) {
            // Our maps list addresses relative to the program's load address (position-independent programs).
            if (mapped.compare(0, 2, "_Z") == 0) {
                snprintf(line + n, sizeof line - n, " %.900s + 0x%x\n", demangle(mapped.c_str()).c_str(),
                         static_cast<unsigned>(offset));
            } else if (mapped[0] == '?') {
                snprintf(line + n, sizeof line - n, " %.900s + 0x%x\n", mapped.c_str(),
                         static_cast<unsigned>(offset));
            } else {
                snprintf(line + n, sizeof line - n, " %.900s() + 0x%x\n", mapped.c_str(),
                         static_cast<unsigned>(offset));
            }
        } else {
            uintptr_t base = known ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
            // Without a symbol the line gives the offset in the module: 0x7f0000001234 in a module
            // loaded at 0x7f0000000000 prints 0x1234. With no known module the base is 0 and the
            // address stays absolute.
            snprintf(line + n, sizeof line - n, ": 0x%llx\n", static_cast<unsigned long long>(address - base));
        }
        // Tested before appending, so a line that doesn't fit is left out whole and the notice
        // takes its place.
        if (text.size() + strlen(line) > kTraceTextRoom) {
            text += "No more room for trace\n";
            break;
        }
        text += line;
    }
    return text;
}

// Matches anywhere in the line, so "operator new" covers "operator new[]" too.
bool isAllocatorFrame(const std::string& line) {
    for (const char* s : {"operator new", "QV_mem_", "std::alloc", "std::_Allocate"}) {
        if (line.find(s) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

namespace zq::runtime {

void writeStackTrace(void* const* frames, int count) {
    if (count <= 0) return;
    std::string text = formatTrace(frames, count);
    char path[kJobPathSize];
    getJobFilePathN("TRACE", path, nullptr, sizeof path);
    // An empty path or "-" names no file to append to, so the trace is dropped.
    if (!path[0] || strcmp(path, "-") == 0) return;
    if (FILE* f = openJobFileForWrite(path, "a")) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

}  // namespace zq::runtime

void printStackTrace() { printStackTraceImpl(0, nullptr); }

// Mode 1 writes no file: it copies one caller to dst, which needs room for 1020 bytes, and returns
// 1, or returns 0 with dst empty when no frame qualifies. Any other mode appends the whole trace
// to the TRACE file, returns 0 and leaves dst alone. A null dst is accepted in both.
int printStackTraceImpl(int mode, char* dst) {
    void* frames[zq::runtime::kMaxTraceFrames];
    int count = zq::runtime::captureFrames(frames, zq::runtime::kMaxTraceFrames);
    if (mode != 1) {
        zq::runtime::writeStackTrace(frames, count);
        return 0;
    }
    // First caller outside the memory allocator, without the frame number, address and module.
    std::string text = formatTrace(frames, count);
    size_t pos = text.find('\n') + 1;  // past the heading
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        // Moved on before the tests below, so that each "continue" goes to the next frame.
        pos = end + 1;
        bool symbol = line.find("() + 0x") != std::string::npos || line.find(") + 0x") != std::string::npos;
        // The innermost frame is passed over whatever it holds, as are frames without a symbol.
        if (first || !symbol || isAllocatorFrame(line)) {
            first = false;
            continue;
        }
        size_t p = line.find_first_not_of(" \t");
        // Three fields go: "   3 00401a2c: engine main() + 0x1c" leaves "main() + 0x1c".
        for (int field = 0; field < 3 && p != std::string::npos; ++field) {
            p = line.find_first_of(" \t", p);
            if (p != std::string::npos) p = line.find_first_not_of(" \t", p);
        }
        std::string rest = p == std::string::npos ? "" : line.substr(p);
        if (rest.rfind("::allocat", 0) == 0 || rest.rfind("allocator<", 0) == 0) continue;
        if (dst) {
            size_t n = rest.size() < 1019 ? rest.size() : 1019;
            memcpy(dst, rest.data(), n);
            dst[n] = '\0';
        }
        return 1;
    }
    if (dst) dst[0] = '\0';
    return 0;
}

// True for exactly eight hex digits in either case. Shorter text fails at its terminator, so
// nothing past it is read.
int isHex8(const char* text) {
    if (!text) return 0;
    for (int i = 0; i < 8; ++i) {
        if (!isxdigit(static_cast<unsigned char>(text[i]))) return 0;
    }
    return text[8] == '\0' ? 1 : 0;
}

// Finds the nearest symbol at or below the address, taking the token before each eight-digit hex
// number as its name. With "alpha 00001000 beta 00001200 gamma 00002000", address 0x1234 gives
// "beta" and offset 0x34. The entries need no order, as the whole file is read.
std::string mapFileLookup(uint64_t address, const char* mapPath, uint64_t* offset) {
    std::string result;
    if (offset) *offset = 0;
    FILE* f = mapPath ? fopen(mapPath, "r") : nullptr;
    if (!f) return result;
    std::string token, previous;
    uint64_t best = 0;
    bool found = false;
    auto finishToken = [&]() {
        if (token.empty()) return;
        if (isHex8(token.c_str())) {
            uint64_t value = strtoull(token.c_str(), nullptr, 16);
            // "found" lets an entry at address 0 count although best starts at 0; of entries with
            // equal addresses the first stays.
            if (value <= address && (!found || value > best)) {
                best = value;
                found = true;
                result = previous;
            }
        }
        previous = token;
        token.clear();
    };
    for (int c; (c = fgetc(f)) != EOF;) {
        // This range holds digits, letters and the "_", "?" and "@" of mangled names; blanks and
        // line ends fall outside it and close the token.
        if (c >= '0' && c <= 'z' && token.size() < 511) {
            token += static_cast<char>(c);
        } else {
            finishToken();
        }
    }
    // The file may end right after a number, with no separator to close it.
    finishToken();
    fclose(f);
    if (found && offset) *offset = address - best;
    return result;
}
