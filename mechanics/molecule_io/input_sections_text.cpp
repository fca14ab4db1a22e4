// Molecule input sections carrying texts and centres: SYSPROP, BEGINPROPIN, centre tables and preferences.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/cfd_types.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/input_sections.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/decimal_number.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/text_utils.h"

using zq::molecule::appendCfdCentre;
using zq::molecule::cfdCentreFault;
using zq::molecule::cfdTypeCode;
using zq::molecule::createCfdTable;
using zq::molecule::findAtomByLabel;
using zq::molecule::kCfdMaxGroups;
using zq::molecule::usableCoordinate;

namespace zq::molecule_io::input {
namespace {

constexpr int kArchiveBuffer = 4096;
constexpr int kKeyWordSize = 128;  // a split word: at most 127 characters

bool isEndLine(const char* line) {
    return startsWithNoCase(line, "END");
}

// A split word without the quotes around it.
std::string unquoted(const char* word) {
    std::string text(word);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

bool wordIsReal(const char* word, double* value) {
    const char* end = nullptr;
    return zq::runtime::readDecimalReal(word, value, &end) && *end == '\0';
}

// A line of a kept text, of any length: joined from readLine's pieces, line end kept; false at the end.
bool readWholeLine(Cursor& cursor, std::string& out) {
    out.clear();
    char piece[kSectionBuffer];
    do {
        if (!cursor.readPiece(piece, sizeof piece)) return !out.empty();
        out += piece;
    } while (cursor.midLine);
    return true;
}

// "'<word>' is not a number in line %d" for a split word; kInputFailed.
int refuseWord(const Cursor& cursor, const std::string& word) {
    reportBadNumber(cursor, word.c_str());
    return kInputFailed;
}

// 0, or kInputFailed for a position that is not finite or lies beyond kMaxCoordinate, or that is given in part
// or not as numbers (it used to fall back on the labelled atom's position without a word).
int wildcardCentre(Cursor& cursor, const char* line) {
    MmMolecule* mol = cursor.mol;
    char label[kKeyWordSize];
    const char* rest = plainWord(skipWord(line), label, sizeof label);
    if (!rest) {
        printMsg("Error in input file.  The ATOM_WILDCARD line %d names no atom label\n", cursor.line);
        return kInputFailed;
    }
    double xyz[3];
    const char* end = rest;
    const int given = scanReals(rest, xyz, 3, &end);
    if (given > 0 && given < 3) return refuseShortLine(cursor, end, given, 3, "an ATOM_WILDCARD position");
    if (given == 0 && *skipBlanks(end) != '\0') {
        reportBadNumber(cursor, end);
        return kInputFailed;
    }
    if (given == 3 && refuseExtraNumber(cursor, end, "an ATOM_WILDCARD centre")) return kInputFailed;
    if (given == 0) {
        const int atom = findAtomByLabel(mol, label);
        if (atom < 0) {
            printMsg("No atom labelled %s for ATOM_WILDCARD (input line %d)\n", label, cursor.line);
            return 0;
        }
        std::copy_n(&mol->coords[3 * static_cast<size_t>(atom)], 3, xyz);
    }
    if (!std::all_of(xyz, xyz + 3, usableCoordinate)) {
        printMsg("Bad ATOM_WILDCARD centre in input line %d: position not finite or beyond 1e6\n", cursor.line);
        return kInputFailed;
    }
    setMmStructureTemplateCenter(mol, xyz, 1.0, 1.0);
    return 0;
}

// The words after the first, split as keyword words.
std::vector<std::string> restWords(const char* line) {
    std::vector<std::string> words;
    char word[kKeyWordSize], value[kKeyWordSize];
    const char* p = splitKeyValue(line, word, value, sizeof word);
    while (p && (p = splitKeyValue(p, word, value, sizeof word))) words.emplace_back(word);
    return words;
}

// 0, or kInputFailed for an ATOM_GROUP word that is no whole number or a thirteenth atom (both used to end
// the list without a word).
int groupOrMap(Cursor& cursor, const char* line, bool map) {
    int values[kMmMaxCentreAtoms];
    int count = 0;
    for (const std::string& w : restWords(line)) {
        if (count == kMmMaxCentreAtoms) {
            if (map) break;
            printMsg("Error in input file.  More than %d atoms in the ATOM_GROUP line %d\n", kMmMaxCentreAtoms,
                     cursor.line);
            return kInputFailed;
        }
        if (map) {
            values[count++] = findAtomByLabel(cursor.mol, unquoted(w.c_str()).c_str()) + 1;
        } else {
            int v = 0;
            if (scanInts(w.c_str(), &v, 1) < 1) return refuseWord(cursor, w);
            values[count++] = v;
        }
    }
    if (map) {
        setMmStructureTemplateMap(cursor.mol, count, values);
    } else {
        setMmStructureTemplateSegment(cursor.mol, count, values);
    }
    return 0;
}

// A type word that names a centre type: a table name, an element symbol, a number, or table names joined by
// "|" (up to an empty one). Anything else would be read as type 0 and silently dropped from the template.
bool knownCentreType(const char* word, int32_t code) {
    if (std::strchr(word, '|')) {
        const std::string text(word);
        size_t start = 0;
        for (size_t bar = text.find('|'); start < text.size(); bar = text.find('|', start)) {
            const std::string token = text.substr(start, bar == std::string::npos ? bar : bar - start);
            if (token.empty()) break;
            if (cfdTypeCode(token.c_str()) == 0) return false;
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return code != 0;
    }
    if (code != 0) return true;
    long long number = 0;
    const char* end = nullptr;
    return zq::runtime::readDecimalInteger(word, &number, &end) && *end == '\0';  // a written 0
}

// 0, or kInputFailed for an unknown type, a value no match can use (cfdCentreFault; priority and last value
// not finite) or a group number outside 1 to kCfdMaxGroups (0 or none: a new group). The centres of a
// pharmacophore template (BEGINPHARM) but its excluded volumes are fitted, so they need a radius.
int typedCentre(Cursor& cursor, CfdCentreTable* table, const char* type, const char* line, bool pharmacophore) {
    // Every word after the type is a number (or a brace of the atom list): a coordinate or value left out or
    // written with a Unicode minus used to drop the centre, or the value, without a word.
    const std::vector<std::string> words = restWords(line);
    double xyz[3];
    size_t w = 0;
    for (; w < 3; ++w) {
        if (w >= words.size()) {
            printMsg("Error in input file.  Line %d gives %d of the 3 coordinates a %s centre needs\n", cursor.line,
                     static_cast<int>(w), type);
            return kInputFailed;
        }
        if (!wordIsReal(words[w].c_str(), &xyz[w])) return refuseWord(cursor, words[w]);
    }
    double optional[4] = {0.0, 0.0, 0.0, 1.0};  // group, radius, weight, priority
    bool given[4] = {false, false, false, false};
    std::string groupWord;
    int atoms[kMmMaxCentreAtoms];
    int listed = 0, slot = 0;
    double last = 0.0;
    bool afterList = false;
    for (; w < words.size(); ++w) {
        const char* word = words[w].c_str();
        if (std::strcmp(word, "{") == 0) {
            for (++w; w < words.size() && words[w] != "}"; ++w) {
                int atom = 0;
                if (scanInts(words[w].c_str(), &atom, 1) < 1) return refuseWord(cursor, words[w]);
                if (atom < 1 || atom > cursor.atomCount) {
                    reportAtomRange(cursor, atom);
                    return kInputFailed;
                }
                if (listed < kMmMaxCentreAtoms) atoms[listed++] = atom;
            }
            afterList = true;
            continue;
        }
        double value = 0.0;
        if (!wordIsReal(word, &value)) return refuseWord(cursor, words[w]);
        // The group and the priority count: 1.5 was group 1.
        if (!afterList && (slot == 0 || slot == 3) && std::isfinite(value) && value != std::floor(value)) {
            printMsg("Error in input file.  Centre %s %s is not a whole number in input line %d\n",
                     slot == 0 ? "group" : "priority", word, cursor.line);
            return kInputFailed;
        }
        if (!afterList && slot < 4) {
            if (slot == 0) groupWord = word;
            optional[slot] = value;
            given[slot++] = true;
        } else {
            last = value;
            break;
        }
    }
    if (given[0] && !(optional[0] > -1.0 && optional[0] < kCfdMaxGroups + 1.0)) {
        printMsg("Centre group %s out of range (1 to %d) in input line %d\n", groupWord.c_str(), kCfdMaxGroups,
                 cursor.line);
        return kInputFailed;
    }
    const int32_t code = cfdTypeCode(type);
    if (!knownCentreType(type, code)) {
        printMsg("Unknown centre type %s in input line %d\n", type, cursor.line);
        return kInputFailed;
    }
    CfdCentre centre;
    centre.type = code;
    centre.x = xyz[0], centre.y = xyz[1], centre.z = xyz[2];
    centre.radius = optional[1];
    centre.weight = optional[2];
    const char* fault = cfdCentreFault(centre, pharmacophore && code != kCfdExcluded);
    if (!fault && !(std::isfinite(optional[3]) && std::isfinite(last))) fault = "priority or last value not finite";
    if (fault) {
        printMsg("Bad %s centre in input line %d: %s\n", type, cursor.line, fault);
        return kInputFailed;
    }
    const int group = given[0] ? truncToInt(optional[0]) - 1 : -1;
    if (appendCfdCentre(table, code, xyz, optional[1], optional[2], truncToInt(optional[3]),
                        group < 0 ? -1 : group, 0, listed, listed > 0 ? atoms : nullptr,
                        last) != kMmOk) {
        printMsg("More than %d centre groups in input line %d\n", kCfdMaxGroups, cursor.line);
        return kInputFailed;
    }
    return 0;
}

}  // namespace

int readSysProp(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    std::string text;
    char line[kArchiveBuffer];
    for (;;) {
        const bool lineStart = !cursor.midLine;
        if (!cursor.readPiece(line, sizeof line)) break;
        if (lineStart && startsWithNoCase(line, "ENDSYSPROP")) break;
        text += line;
    }
    if (text.empty()) return 0;
    FILE* archive = fmemopen(&text[0], text.size(), "r");
    if (!archive) return 0;
    int count = 0, status = kPropArcOk;
    if (cursor.secondPass) {
        MmPropList scratch;  // the first pass took these records already
        parsePropArc(archive, &scratch, &count, nullptr);
    } else if (!mol->propList) {
        mol->propList = std::make_unique<MmPropList>();
        readPropArc(archive, mol->propList.get(), &count, nullptr);
    } else {
        status = readPropArcFile(archive, mol->propList.get(), &count, nullptr);
    }
    std::fclose(archive);
    if (status == kPropArcNoMemory) {
        printMsg("Problem reading SYSPROP section\n");
        return kInputFailed;
    }
    return 0;
}

int readPropIn(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    const bool quietBefore = (mol->flags & kMmAcceptUnknownWords) != 0;
    mol->flags |= kMmAcceptUnknownWords;
    mol->propInText.clear();
    std::string text;
    while (readWholeLine(cursor, text) && !isEndLine(text.c_str())) {
        mol->propInText += text.c_str();
        char* line = &text[0];
        char word[kKeyWordSize], value[kKeyWordSize];
        const char* p = line;
        for (;;) {
            char* start = line + (skipBlanks(p) - line);
            p = splitKeyValue(start, word, value, sizeof word);
            if (!p) break;
            if (!matchKeyword("PROP:*|PROP?:*", word)) continue;
            char* colon = std::strchr(start, ':');
            if (colon && colon < p) std::fill(start, colon + 1, ' ');
        }
        setMmKeys(mol, line);
    }
    if (!quietBefore) mol->flags &= ~static_cast<uint32_t>(kMmAcceptUnknownWords);
    return 0;
}

int readCentres(Cursor& cursor, const char* header) {
    MmMolecule* mol = cursor.mol;
    const char* afterHeader = header + std::strlen("BEGINCFD");
    const bool cfd =
        std::strncmp(header, "BEGINCFD", 8) == 0 && (*afterHeader == '\0' || *afterHeader == '\n');
    std::unique_ptr<CfdCentreTable>& table = cfd ? mol->cfdTable : mol->templateTable;
    const bool pharmacophore = startsWithNoCase(header, "BEGINPHARM");
    if (!table) table = createCfdTable();
    char line[kWideBuffer];  // a written centre line with its twelve listed atoms is wider than 132
    while (cursor.read(line, sizeof line) && !isEndLine(line)) {
        char first[kKeyWordSize], value[kKeyWordSize];
        if (!splitKeyValue(line, first, value, sizeof first)) continue;
        if (std::strcmp(first, "ATOM_WILDCARD") == 0) {
            if (const int status = wildcardCentre(cursor, line); status != 0) return status;
        } else if (std::strcmp(first, "ATOM_GROUP") == 0) {
            if (const int status = groupOrMap(cursor, line, false); status != 0) return status;
        } else if (std::strcmp(first, "MAP") == 0) {
            groupOrMap(cursor, line, true);
        } else if (first[0] == '#') {
            continue;  // a comment
        } else if (const int status = typedCentre(cursor, table.get(), first, line, pharmacophore);
                   status != 0) {
            return status;
        }
    }
    return 0;
}

int readPreferences(Cursor& cursor, const char* /*header*/) {
    MmMolecule* mol = cursor.mol;
    mol->preferencesText.clear();
    std::string line;
    while (readWholeLine(cursor, line) && !isEndLine(line.c_str())) {
        if (std::strlen(line.c_str()) > 2) mol->preferencesText += line.c_str();
    }
    return 0;
}

}  // namespace zq::molecule_io::input
