// Fuzz target: start-up's reading of a first word and of the job-path placeholders.
#include <cstdint>
#include <string>

#include "runtime/job_settings.h"
#include "runtime/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setOutputCB(nullptr), true);
    (void)quiet;
    std::string word(reinterpret_cast<const char*>(data), size);
    // Cuts the word at its first zero byte, so the calls given a C string and
    // setProcessCommandLine, given a std::string, work on the same text.
    word = word.c_str();
    resetJobSettings();
    parsePathArg(("*PATH*" + word).c_str());
    // Starts the second half from reset settings, so nothing parsePathArg stored reaches it.
    resetJobSettings();
    jobSettings().fileNameMode = kPrefixNames;
    setMolNameArg(word.c_str());
    setProcessCommandLine("prog *PATH*" + word);
    char out[1024];
    int length = 0;
    getCmdName(out, &length);
    getCmdPath(out, &length, sizeof out);
    getCmdSetNum();
    return 0;
}
