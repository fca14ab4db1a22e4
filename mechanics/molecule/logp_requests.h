// The cLogP model requests of the MMFF94_LOGP/MMFF94_LOGD keywords: the keyword parser records them in the
// record and, once the keyword text is parsed, hands them in order to the runner the engine installed (the
// model itself lives above the molecule record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zq::molecule {

enum class LogPRequestKind : uint8_t {
    kStartModel,  // STARTMODEL
    kBuildModel,  // BUILDMODEL
    kSetModel,    // SETMODEL:name (logD for MMFF94_LOGD)
    kWriteModel,  // WRITE:path
    kTrainValue,  // a number: the next training molecule's value
};

struct LogPRequest {
    LogPRequestKind kind = LogPRequestKind::kTrainValue;
    std::string text;      // the keyword's value as written; the problem message quotes it
    std::string argument;  // the model name (SETMODEL) or the file path (WRITE)
    bool logD = false;     // SETMODEL of MMFF94_LOGD
    double trainValue = 0.0;
    // The record's word lists before the word: a request that fails takes its word and those after it out of
    // them, as the parse stopped at a failing word.
    size_t acceptedLength = 0;
    int32_t acceptedCapacity = 0;
    size_t passOnLength = 0;
    int32_t passOnCapacity = 0;
};

// Carries out one request: 0, or the model operation's nonzero code.
using LogPRequestRunner = int (*)(const LogPRequest& request);

// The runner is an installed call seam (call_seams.h: setLogPRequestRunner).

}  // namespace zq::molecule
