// One engine run per job folder: the hold on the job file INUSE ("_inuse"), which names its process.
#pragma once

#include <string>

namespace zq::runtime {

enum class HoldResult {
    kTaken,      // this process holds the folder (or already did)
    kBusy,       // a live process holds it; `holder` names it
    kRefused,    // something other than a hold lies under the name (a link, a folder, a FIFO)
    kUnheld,     // the name cannot be made (a read-only folder): the job runs without a hold
};

// Takes the hold on the file at `path`: an advisory lock the kernel drops when the holder dies, however it
// dies, so a hold left by a killed run is taken over. `holder` gets the holder's text ("<pid> <host>
// <program>") when busy, or the reason when refused or unheld.
HoldResult takeJobHold(const std::string& path, const char* program, std::string* holder);

// Removes the hold file if it is still ours and lets go; async-signal-safe, called at the very end of the
// process once everything is written.
void releaseJobHold();

// The pid at the start of a holder text, 0 when there is none.
long holderPid(const std::string& holder);

}  // namespace zq::runtime
