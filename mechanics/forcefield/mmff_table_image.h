// The MMFF94 term tables of the shipped parameter file, read at build time and linked into a program as a
// compact image, so that a job whose file is byte for byte that file copies the tables instead of parsing.
#pragma once

#include <cstddef>
#include <string>

#include "mechanics/forcefield/mmff_setup.h"

struct MmffTableImage {
    const char* fileText;  // the parameter file the tables were read from
    size_t fileSize;
    const char* tables;  // packMmffTermTables of its tables
    size_t tablesSize;
};

// The tables as bytes, and back; unpacking fails (false) on bytes that are not a whole image.
std::string packMmffTermTables(const MmffTermTables& tables);
bool unpackMmffTermTables(const char* data, size_t size, MmffTermTables& tables);

// The image the program was linked with (null: none, every load parses), set before main.
void setMmffTableImage(const MmffTableImage* image);
// Copies the image's tables when text is the image's file; false leaves tables alone.
bool tablesFromImage(const std::string& text, MmffTermTables& tables);
