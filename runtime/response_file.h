// "@" response files: words read as if they stood on the command line.
#pragma once

#include <string>
#include <vector>

// Inserts the file's words after words[position]; 0, or 1 when the file cannot be opened.
int readResponseFile(std::vector<std::string>& words, size_t position, const char* fileText);
