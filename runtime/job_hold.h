// One engine run per job folder: the lock on the job folder itself, and the job file INUSE ("_inuse") that
// names the holder.
#pragma once

#include <string>
#include <vector>

namespace zq::runtime {

enum class HoldResult {
    kTaken,      // this process holds the folder (or already did)
    kBusy,       // a live process holds it (a run, or the builder's lock on a molecule folder); `holder` names it
    kRefused,    // the hold cannot be taken safely: something other than our own plain file lies under the name
    kUnheld,     // the folder cannot be held (none there, or no locks on its file system): the job runs unheld
};

// Takes the hold of the job folder of the hold file `path`: the lock on the folder itself (runtime/folder_lock.h),
// which the kernel drops when the holder dies, however it dies, and which removing the file does not undo.
// The file then names the holder; only a file this call creates, or a regular file of this user with no
// other name, is written: nothing outside the folder is written through the name. The builder's lock on a
// molecule folder (the same folder lock, or a "_locked" of a live process) counts as a holder too. `holder`
// gets the holder's text ("<pid> <host> <program>"; "" when no mark names it) when busy, or the cause when
// refused or unheld.
HoldResult takeJobHold(const std::string& path, const char* program, std::string* holder);

// Removes the hold file if it is still ours and lets the folder go; async-signal-safe, called at the very end
// of the process once everything is written.
void releaseJobHold();

// The pid at the start of a holder text, 0 when there is none.
long holderPid(const std::string& holder);

// Removes the temporaries that runs which ended without cleaning up left in `folder`: regular files named
// "<name>.tmp<pid>" for a name in `names`, whose process is gone from this host. Links are never followed.
// The count removed.
int removeDeadRunTemporaries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace zq::runtime
