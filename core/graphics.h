// A molecule's graphics object: surfaces and their jobs come with the document road; for now it keeps the
// change bits that a colour edit of a surface sets.
#pragma once

#include <cstdint>
#include <string>

class CMsgStack;

class CGraphics {
public:
    uint64_t GetModified() const { return modified_; }
    void SetModified(uint64_t bits) { modified_ |= bits; }
    void ClearModified() { modified_ = 0; }

    // Graphics jobs of the auto analysis. Neutral until the surfaces come: nothing is ever pending.
    bool IsMOsPending() const { return false; }
    bool IsElpotMapPending() const { return false; }
    bool ExportPendingMOs(const std::string& /*folder*/, CMsgStack& /*msgs*/) { return false; }
    bool ExportPendingElpotMap(const std::string& /*folder*/, CMsgStack& /*msgs*/) { return false; }
    bool ImportCompleted(const std::string& /*folder*/, const std::string& /*name*/) { return true; }

private:
    uint64_t modified_ = 0;
};
