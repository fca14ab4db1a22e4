// A molecule's graphics object: surfaces and their jobs come with the document road; for now it keeps the
// change bits that a colour edit of a surface sets.
#pragma once

#include <cstdint>

class CGraphics {
public:
    uint64_t GetModified() const { return modified_; }
    void SetModified(uint64_t bits) { modified_ |= bits; }
    void ClearModified() { modified_ = 0; }

private:
    uint64_t modified_ = 0;
};
