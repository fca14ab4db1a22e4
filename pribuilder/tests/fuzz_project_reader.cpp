// Fuzz target: arbitrary bytes as a project file, read and converted into an include file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "pribuilder/pri_builder.h"
#include "testsupport/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_project_XXXXXX"), true);
    (void)ready;
    if (FILE* f = std::fopen("App.vcproj", "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    char program[] = "pribuilder";
    char argument[] = "App";
    char* argv[] = {program, argument, nullptr};
    // Messages go to standard error; the fuzzer's own output stays readable without them.
    static const bool quiet = std::freopen("/dev/null", "w", stderr) != nullptr;
    (void)quiet;
    pribuilderMain(2, argv);
    unlink("App.pri");
    return 0;
}
