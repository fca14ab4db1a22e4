// The output callback of a job whose output cannot be opened, or is another run's: standard error.
#pragma once

extern "C" int printToStderr(const char* text);
