// Fuzz target: arbitrary bytes as a project file, read and converted into an include file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "pribuilder/pri_builder.h"
#include "testsupport/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (zq::test::enterFuzzScratchFolder("/tmp/zq_fuzz_project_XXXXXX"), true);
    (void)ready;
    if (FILE* f = std::fopen("App.vcproj", "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // The program's steps without its messages on standard error, where the fuzzer reports.
    CPriBuilder builder;
    if (builder.ReadProject(QStringLiteral("App.vcproj"))) builder.WritePri(QStringLiteral("App.pri"));
    unlink("App.pri");
    return 0;
}
