// Fuzz target: a response file's text read into an argument list.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/messages.h"
#include "runtime/response_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        setOutputCB(nullptr);
        return "/tmp/zq_fuzz_rsp_" + std::to_string(getpid());
    }();
    // The first byte picks an optional label so the "file@label" form is reached too.
    std::string fileText = path;
    if (size > 0 && data[0] % 3 == 0) fileText += "@second";
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    std::vector<std::string> words{"prog", "@" + fileText, "tail"};
    readResponseFile(words, 1, fileText.c_str());
    unlink(path.c_str());
    return 0;
}
