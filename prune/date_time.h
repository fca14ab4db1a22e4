// Date and time texts for archive headers and reports.
#pragma once

namespace zq::prune {

// The local date and time in the C library's asctime form, without its line end: at most size
// characters, *length of them written; a NUL follows only when there is room for it.
void fmtDateTime(char* text, int* length, int size);

// form 1: "YYYY-MM-DD hh:mm:ss.mmm" (local time, milliseconds); any other form: the ctime text
// without its trailing white space. text holds size characters, always terminated.
void fmtTimestamp(int form, char* text, int size);

}  // namespace zq::prune
