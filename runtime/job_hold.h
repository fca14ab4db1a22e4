// One engine run per job folder: the hold on the job file INUSE ("_inuse"), which names its process.
#pragma once

#include <string>
#include <vector>

namespace zq::runtime {

enum class HoldResult {
    kTaken,      // this process holds the folder (or already did)
    kBusy,       // a live process holds it (a run, or the builder's lock on a molecule folder); `holder` names it
    kRefused,    // the hold cannot be taken safely: something other than our own plain file lies under the name
    kUnheld,     // the name cannot be made (a read-only file system): the job runs without a hold
};

// Takes the hold on the file at `path`: an advisory lock the kernel drops when the holder dies, however it
// dies, so a hold left by a killed run is taken over. Only a file this call creates, or a regular file of
// this user with no other name, is opened: nothing outside the folder is written through the name. The
// builder's lock on a molecule folder ("_locked" beside it, of a live process) counts as a holder too.
// `holder` gets the holder's text ("<pid> <host> <program>") when busy, or the cause when refused or unheld.
HoldResult takeJobHold(const std::string& path, const char* program, std::string* holder);

// Removes the hold file if it is still ours and lets go; async-signal-safe, called at the very end of the
// process once everything is written.
void releaseJobHold();

// The pid at the start of a holder text, 0 when there is none.
long holderPid(const std::string& holder);

// Whether a run holds the job folder `folder` (its "_inuse" locked by a live process); `holder` gets the
// holder's text. A hold file that cannot be looked at (another user's, not a regular file) counts as held,
// with the cause in `holder`. For writers of molecule folders outside the engines.
bool jobFolderHeld(const std::string& folder, std::string* holder);

// Removes the temporaries that runs which ended without cleaning up left in `folder`: regular files named
// "<name>.tmp<pid>" for a name in `names`, whose process is gone from this host. Links are never followed.
// The count removed.
int removeDeadRunTemporaries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace zq::runtime
