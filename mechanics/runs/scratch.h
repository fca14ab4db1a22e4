// Scratch clean-up at job end: the MM4 working folder and scratch files of the job.
#pragma once

extern "C" {
// Exit-reason callback: removes the job's MM4 scratch files unless the job keeps them. Always 0, so the
// exit code and reason stay as they are.
int cleanScratchFiles(int code, char* reason);
}

namespace zq::runs {

// The MM4 working folder of a job base path: where the MM4 program runs and leaves its scratch files.
inline constexpr const char kMm4WorkFolderSuffix[] = "_wdir";

}  // namespace zq::runs
