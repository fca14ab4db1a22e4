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

// The held job folder as a path the kernel resolves through the hold's descriptor (pathThroughDescriptor):
// whatever happens to the folder's name during the run, files made under it land in the folder held (moved,
// they follow it; removed, nothing can be made there). "/proc/<pid>/fd/<n>/", valid in this process and in
// the programs it starts while it runs; where /proc does not reach it, ".//" with the held folder made the
// working folder (its name as the hold was taken is kept whole for messages and for the look at the exit).
// "" when no folder is held or neither route reaches it.
std::string heldFolderPath();

// What became of the held folder's name during the run.
enum class HeldFolderFate {
    kNamed,    // the name still names the folder held (or nothing is held)
    kMoved,    // the folder lives on elsewhere: renamed, or its name (a link) now names another folder
    kRemoved,  // the folder was removed: nothing more can be made in it
};
// Looks now. *now gets where the folder is ("" when removed or unknown), as /proc names it, or without /proc
// as the kernel names the working folder the run entered (heldFolderPath).
HeldFolderFate heldFolderFate(std::string* now);

// Whether the run works in the folder it held (heldFolderPath without /proc); the exit goes back there first,
// should anything have changed the working folder since, so that the RETURN file lands in the folder held.
bool reenterHeldFolder();

// Whether another open holds `folder` (a run's hold or a builder's save): its lock is looked at without
// keeping it, and a live holder's mark counts too. `holder` gets the holder's text ("" when no mark names
// it).
bool folderHeldElsewhere(const std::string& folder, std::string* holder);
// The folder's name as the hold was taken ("" when nothing is held).
std::string heldFolderName();

// The pid at the start of a holder text, 0 when there is none.
long holderPid(const std::string& holder);

// Removes the temporaries that runs which ended without cleaning up left in `folder`: regular files named
// "<name>.tmp<pid>" for a name in `names`, whose process is gone from this host. Links are never followed.
// The count removed.
int removeDeadRunTemporaries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace zq::runtime
