// The one place where a failed allocation becomes a module's out-of-memory status.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

// Runs work (which returns an int status) and gives its status; a failed allocation inside it
// (std::bad_alloc, or std::length_error for a size no memory can hold) gives outOfMemory instead and sets
// *exhausted. The message stays with the caller, which knows what it was doing.
template <class Work>
int statusOnExhaustion(int outOfMemory, Work&& work, bool* exhausted = nullptr) {
    if (exhausted) *exhausted = false;
    try {
        return std::forward<Work>(work)();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (exhausted) *exhausted = true;
    return outOfMemory;
}
