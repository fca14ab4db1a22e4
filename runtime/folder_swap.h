// Folders replaced whole: the new content is written into a hidden folder beside its place, flushed to the
// disk, and swapped in with one rename, so that a reader, or a writer killed at any moment, finds the old
// folder or the new one. Used by the builder's molecule folders and by the engines' molecule folders.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zq::runtime {

// Called just before each step of a swap (a rename, the removal of the old content); tests end the process
// there. Null: no hook.
using SwapStepFn = void (*)();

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

// Puts the complete folder `fresh` in the place of `target`: flushed first, then swapped with the old folder
// in one step (renamed into place when there is none; where the file system cannot swap, the old folder
// steps aside as ".<name>.old.part..." first and comes back when the rename fails). The old content is left
// under *old ("" when there was none) for the caller to remove. False (reason in *why) keeps `target`.
bool swapFolderIn(const std::string& fresh, const std::string& target, std::string* old, std::string* why,
                  SwapStepFn step = nullptr);

// The entries of a folder ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> folderEntries(const std::string& folder);

// The parent folder of a path ("." for a bare name) and its last component, trailing slashes ignored.
std::string parentFolder(const std::string& path);
std::string lastName(const std::string& path);

}  // namespace zq::runtime
