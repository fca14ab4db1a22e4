// Marks the library's own entry points for export (the sources build with hidden visibility).
#pragma once

#define ZQMIN_API __attribute__((visibility("default")))
