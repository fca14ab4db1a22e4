// Reading the numeric fields of parameter lines without sscanf's per-call cost (thousands of lines are read
// at every start-up).
#pragma once

#include <string>
#include <vector>

namespace zq::forcefield {

// sscanf's reading for the conversions "%d", "%lf" and "%<width>s", blanks in the format matching any run of
// blanks: the number of fields stored, or -1 (EOF) when the line ended before the first conversion.
int scanFields(const char* line, const char* format, ...);

// The words of a text, split at blanks (isspace of the C locale).
std::vector<std::string> splitWords(const char* text);

}  // namespace zq::forcefield
