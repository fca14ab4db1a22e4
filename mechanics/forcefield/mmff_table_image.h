// The MMFF94 term tables of the shipped parameter file, read at build time and linked into a program as a
// compact image, so that a job whose file is byte for byte that file copies the tables instead of parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"

namespace zq::forcefield {

// Variants of the first pass over a file: the solvation section read (0 none, 1 SASA_FG, 2 SASA_CT), plus 3
// when the pass goes on past "$EXTEND".
constexpr int kMmffPassVariants = 6;

struct MmffTableImage {
    const char* fileText;  // the parameter file the tables were read from
    size_t fileSize;
    const char* tables;  // packMmffTermTables of its tables
    size_t tablesSize;
    // packMmffPass of each variant's first pass over the file in a fresh process; null where there is none.
    const char* passes[kMmffPassVariants] = {};
    size_t passSizes[kMmffPassVariants] = {};
};

// What the first pass over a file leaves when the type table was empty: the section index, the rules it
// appends to each rule table, the type records it fills and the highest type of its type lines.
struct MmffPassImage {
    MmffSectionIndex index;
    std::vector<TypeRule> general, hydrogen;
    std::vector<int32_t> typeNumbers;
    std::vector<TypeProperty> types;   // the record of each of typeNumbers
    std::vector<int32_t> highestType;  // one value
};

std::string packMmffPass(const MmffPassImage& pass);
// False on bytes that are not a whole pass (type numbers outside the table included).
bool unpackMmffPass(const char* data, size_t size, MmffPassImage& pass);
// The variant's first pass over text as a fresh process makes it (mmff_params.cpp); false when the pass
// fails or prints anything, so that only a silent, complete pass is ever put in an image.
bool makeMmffPass(std::string_view text, int variant, MmffPassImage& pass);

// The tables as bytes, and back; unpacking fails (false) on bytes that are not a whole image.
std::string packMmffTermTables(const MmffTermTables& tables);
bool unpackMmffTermTables(const char* data, size_t size, MmffTermTables& tables);

// The image the program was linked with (null: none, every load parses), set before main.
void setMmffTableImage(const MmffTableImage* image);
const MmffTableImage* mmffTableImage();
// Copies the image's tables when text is the image's file; false leaves tables alone.
bool tablesFromImage(std::string_view text, MmffTermTables& tables);
// Whether the rest of the open file f is byte for byte the image's file; f is left where it was.
bool isImageFile(FILE* f, const MmffTableImage& image);

}  // namespace zq::forcefield
