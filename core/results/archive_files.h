// The job archive between the auto analysis's steps: the status line marked unfinished, a step's new archive
// merged over the previous one, and the test of whether a stored archive still needs the analysis.
#pragma once

#include <string>

// Writes "  -3" into columns 28-31 of the archive's status line (line 3), so that it never counts as
// finished; a missing file, or a status line missing or too short, is left alone.
void MarkArchiveFileUnfinished(const std::string& archive);

// The new archive over the previous one, written through `temp` and renamed onto `archive`: the previous
// title lines, the status line that has basis functions, the new sections of the kept kinds, then the
// previous archive's other sections. Nothing changes when a file is missing or cannot be written.
void MergeArchiveFiles(const std::string& archive, const std::string& previous, const std::string& temp);

// Whether a stored archive text is not a finished HF/3-21G single-point energy.
bool ArchiveTextNeedsAnalysis(const char* archive);
