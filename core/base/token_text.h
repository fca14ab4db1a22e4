// One word of our line-based texts ("model", the attachment index, the document stream): any bytes, with
// blanks, '%' and control characters written as %XX and the empty text as "%".
#pragma once

#include <string>
#include <vector>

std::string EscapeToken(const std::string& text);
bool UnescapeToken(const std::string& token, std::string& out);  // false for a bad escape
std::vector<std::string> SplitTokens(const std::string& line);  // the line's words between blanks
