// Fuzz target: arbitrary bytes as the preference store, read by both preference objects. (Writing is left
// out: each write syncs the disk, which made the replay of thousands of inputs take a minute.)
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/base/prefs.h"
#include "testsupport/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool entered = [] {
        zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_prefs_XXXXXX");
        setenv("XDG_CONFIG_HOME", std::filesystem::current_path().c_str(), 1);
        CUtf8::mkdir(GetDocPath(GetResourceStorePath()), 0700);
        return true;
    }();
    (void)entered;
    {
        std::ofstream out(GetResourceStorePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CMsgStack msgs;
    CMiscPrefs misc;
    CColorPrefs colors;
    misc.GetFromResourceStore("fuzz", "fuzz", 0, &msgs);
    colors.GetFromResourceStore("fuzz", &msgs);
    misc.GetParameters();
    if (msgs.GetSize() > 1) std::abort();  // one message for one damaged store
    return 0;
}
