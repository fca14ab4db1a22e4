// Folders replaced whole: the new content is written into a hidden folder beside its place, flushed to the
// disk, and swapped in with one rename, so that a reader, or a writer killed at any moment, finds the old
// folder or the new one. The one swap of the builder's molecule and document folders, the engines' molecule
// folders and the members of the engines' folder sets.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zq::runtime {

// The longest stem of a temporary's name: with ".part.<pid>.<n>" after it, the temporary of a folder whose
// name is at the file system's limit (255 bytes) still has a legal name.
constexpr size_t kBesideStemBytes = 200;

// A new, empty folder beside `target`: ".<its name><tag>.part.<pid>.<n>", the name cut to kBesideStemBytes
// (never inside a UTF-8 character), made with the user's umask as mkdir makes any folder. False with errno.
bool makeFolderBeside(const std::string& target, std::string* made, const char* tag = "");

// The process that made a temporary named as makeFolderBeside names them (".<stem>.part.<pid>.<n>"); 0 for
// any other name.
long besideWriter(const std::string& name);
// Whether process pid is gone from this host.
bool processGone(long pid);

// Removes, with `remove`, the temporary folders that writers that are gone left in `parent` (named as
// makeFolderBeside names them, a folder and not a link): those beside `target` alone (its own and its ".old"
// ones) when a target is given. The plain form lists `parent` at every call; the Once form, for every
// writer's temporaries, lists it at most once in this process (a job folder has one writer: after its first
// sweep every temporary there is our own).
using RemoveFolderFn = std::function<void(const std::string& folder)>;
void sweepDeadTemps(const std::string& parent, const RemoveFolderFn& remove, const std::string& target = "");
void sweepDeadTempsOnce(const std::string& parent, const RemoveFolderFn& remove);

// Flushes to the disk every regular file and folder below `folder` (links are not followed) and the folder
// itself: each on its own, or past 64 entries with one flush of the whole file system (cheaper than a flush
// per file for thousands). False when one could not be flushed.
bool flushTree(const std::string& folder);
// Flushes a folder's own entries (a rename in it) to the disk.
bool flushFolder(const std::string& folder);

// Removes a folder and all it holds without following a link; a link at `folder` itself is removed, never
// followed. With removers > 1, a folder of more than 64 sub-folders has them removed by that many threads at
// once (on a disk that must answer a discard for every freed block, removal mostly waits). False when
// something stayed.
bool removeTree(const std::string& folder, int removers = 1);

// A folder's identity (its file system and inode): what a save holds while names change around it.
struct FolderIdentity {
    unsigned long long device = 0, inode = 0;
    bool known = false;
    bool operator==(const FolderIdentity& o) const {
        return known && o.known && device == o.device && inode == o.inode;
    }
};
// The folder `path` names itself (a link to one is not a folder); unknown for anything else.
FolderIdentity folderIdentity(const std::string& path);

// What a swap may find under the target's name.
enum class SwapInto {
    kAnyFolder,  // whatever has the name, or nothing: folders only their own program writes (the engines')
    kHeld,       // only the folder `held`: a save into the folder it opened, never into one put in its place
    kNew,        // nothing: a new folder, never put over anything made under its name meanwhile
};

// The steps of a swap, each announced to the hook just before it: the look at the names, the rename that
// publishes the new folder (or, where the file system cannot swap, the old folder's step aside), and the
// removal of the old content (announced after every swap done, old content or none).
enum class SwapStep { kCheck, kRename, kAside, kRemoveOld };
using SwapStepHook = void (*)(SwapStep);

// Why a swap left everything as it was.
enum class SwapRefusal {
    kNone,       // it was done
    kHeldGone,   // kHeld: the name no longer names the folder held (moved, removed, or another in its place)
    kNameTaken,  // something was made under the name meanwhile (kNew, or kAnyFolder that found nothing)
    kFreshGone,  // the new folder is no longer itself beside the target: the place was moved or replaced
    kFailed,     // the file system refused (errno and why give the reason)
};

struct FolderSwap {
    std::string fresh;  // the complete new folder, made beside the target (makeFolderBeside)
    std::string target;
    SwapInto into = SwapInto::kAnyFolder;
    FolderIdentity held;     // kHeld: the folder the target must still name
    FolderIdentity freshId;  // known: `fresh` must still be this folder
    // Removes the old content once the new folder is in place (given a path through the open parent, so a
    // parent renamed meanwhile is no matter); null: removeTree.
    RemoveFolderFn removeOld;
    SwapStepHook step = nullptr;  // tests end the process or change names there
};

// Puts the complete folder `fresh` in the place of `target` in one step, so that a reader, or a writer killed
// at any moment, finds the old folder or the new one: `fresh` is flushed to the disk, then the names are
// checked in the parent, opened once (each check and rename is made there, so a link on the way turned
// elsewhere does not move the swap), and `fresh` is exchanged with the folder there (renameat2
// RENAME_EXCHANGE) or renamed into an empty place without ever replacing what is made there meanwhile
// (RENAME_NOREPLACE). With kHeld, the folder that came out of the exchange must be the held one: else it
// goes back at once. Then the old content is removed. Where the file system can do neither rename, the old
// folder steps aside into a folder reserved beside it, and the new one takes a name reserved with mkdir (a
// rename replaces an empty folder only, and that one is ours); a rename that fails puts the old one back.
// False (why and errno set; *refusal, when given, says which) leaves both folders as they were: `target`
// keeps its content, and `fresh` stays for the caller to remove.
bool swapFolderIn(const FolderSwap& swap, std::string* why, SwapRefusal* refusal = nullptr);

// Tests: swaps and no-replace renames take the way of a file system that can neither swap nor refuse to
// replace.
void forgoRenameFlagsForTest(bool forgo);

// Renames the entry `from` of the open folder `fromDir` to `to` in `toDir` only where nothing has that name
// (RENAME_NOREPLACE; where the file system cannot, `to` is reserved with mkdir and the entry, a folder,
// renamed over that empty folder of ours). False with errno (EEXIST: something has the name).
bool renameFolderNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);

// The entries of a folder ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> folderEntries(const std::string& folder);

// The parent folder of a path ("." for a bare name) and its last component, trailing slashes ignored.
std::string parentFolder(const std::string& path);
std::string lastName(const std::string& path);

}  // namespace zq::runtime
