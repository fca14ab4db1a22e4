// The job folder of one auto analysis: making it, moving the job archive between the steps, the RETURN
// file, the stored archive's status test and removing the folder.
#pragma once

#include <string>

class CMsgStack;

class AnalysisFolder {
public:
    AnalysisFolder() = default;
    explicit AnalysisFolder(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    std::string File(const char* name) const { return path_ + "/" + name; }

    // Makes root/ZQxxxxxx (a fresh name, mode 0700) and its "Graphics" sub-folder; false with a message.
    bool Prepare(const std::string& root, CMsgStack& msgs);

    // "archive" to "fort.11", the previous archive the next step receives; no "fort.11" when it fails.
    bool CopyArchiveToPrevious() const;
    // Writes "  -3" into columns 28-31 of the archive's status line, so it never counts as finished.
    void MarkArchiveUnfinished() const;
    // The new "archive" over the previous "fort.11": the status line with basis functions, the new
    // sections of the kept kinds, then the previous archive's other sections.
    void MergeArchives() const;
    // The reason line of "ret_code" (UTF-8, trimmed); empty when there is none.
    std::string ReadReturnMessage() const;
    // The exit code on the first line of "ret_code"; false when the file or the number is missing.
    bool ReadReturnCode(int& code) const;

    // Removes the folder's files, links and "Graphics" sub-folder, then the folder; false when it stays.
    static bool Clean(const std::string& path);

    // Whether a stored archive text is not a finished HF/3-21G single-point energy.
    static bool ArchiveNeedsAnalysis(const char* archive);

private:
    std::string path_;
};
