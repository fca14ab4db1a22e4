// Paths that reach an open folder through its descriptor, whatever happens to the folder's name meanwhile.
#pragma once

#include <string>

namespace zq::runtime {

// What pathThroughDescriptor does where /proc does not reach the folder (not mounted, or another process's).
enum class WithoutProc {
    kNoPath,  // gives ""
    kEnter,   // makes the folder the working folder and gives ".//": a relative name is then looked up
              // through the descriptor as much as a /proc path is (for a process that holds one folder)
};

// The open folder `dir` as a path the kernel resolves through the descriptor, "/proc/<pid>/fd/<n>/", checked
// to reach that very folder: a later open of the path cannot be turned elsewhere by a rename or a link, and
// a folder moved meanwhile is followed. Valid in this process, and in the programs it starts, while `dir`
// stays open. Under /proc/<pid> rather than /proc/self, so that those programs reach it too.
std::string pathThroughDescriptor(int dir, WithoutProc without = WithoutProc::kNoPath);

}  // namespace zq::runtime
