// One line of printable text from bytes another program wrote (a reason line, a quoted engine message).
#pragma once

#include <cstddef>
#include <string>

// Writes n bytes of src as one line into dst (room for n + 1 bytes; dst may be src itself): line ends and
// tabs become blanks, other control bytes and bytes that are no UTF-8 become '?', a character cut at the
// end goes whole.
void printableLineInto(char* dst, const char* src, size_t n);
std::string printableLine(const std::string& text);
