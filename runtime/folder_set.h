// A numbered set of sibling folders (<prefix>1 ... <prefix>K in one folder, as a conformer search leaves its
// molecule folders) replaced as one: a reader finds the old set or the new one, never members of both.
//
// The new members are written into a hidden staging folder beside them and flushed; one rename marks the set
// committed (".<prefix>set.swap.<pid>.<K>"); then each old member steps into the committed folder and the new
// one takes its place, and the old set goes with that folder. A writer killed before the mark leaves its
// staging folder (a dead writer's temporary, swept by the next); killed after it, the members are half
// moved, and whoever looks next (the next writer, or a reader through finishFolderSetSwaps) completes the
// moves first. Every step is a rename that can be repeated from where it stopped.
#pragma once

#include <string>

#include "runtime/folder_swap.h"

namespace zq::runtime {

// Called just before each step of a set's swap (a rename, the removal of the old set); tests end the process
// there. Null: no hook.
using SwapStepFn = void (*)();

class FolderSetSwap {
  public:
    FolderSetSwap() = default;
    ~FolderSetSwap();  // a set never committed: its staging folder goes
    FolderSetSwap(const FolderSetSwap&) = delete;
    FolderSetSwap& operator=(const FolderSetSwap&) = delete;

    // Completes a swap a writer that is gone committed in `parent`, removes dead writers' temporaries there
    // (once in this process) and makes the staging folder. False (reason in *why) when it cannot be made.
    bool begin(const std::string& parent, const std::string& prefix, std::string* why);
    // Where member `number` (from 1) of the new set is written: a folder the caller makes and fills.
    std::string stagedMember(int number) const;
    // The final name of member `number`.
    std::string member(int number) const;
    // Members 1..count of the staging folder replace the set; members of the old set above count go (a link
    // or file of such a name is no member and stays). False
    // (reason in *why) leaves the old set when the mark was not made, else the new one.
    bool commit(int count, std::string* why);
    // Drops the staged members; the old set stays.
    void abandon();

    // Tests: called before each step of a commit (a kill point).
    static void setStepHook(SwapStepFn step);

  private:
    std::string parent_, prefix_, staging_;
};

// Completes the set swaps committed in `parent` by writers that are gone, so that the members a reader then
// lists are one set. Readers of numbered sets call it before they list them.
void finishFolderSetSwaps(const std::string& parent);

// The number of a member name ("<prefix>N", N from 1 written without sign or leading zero, at most 9
// digits); 0 for any other name.
int setMemberNumber(const std::string& name, const std::string& prefix);

}  // namespace zq::runtime
