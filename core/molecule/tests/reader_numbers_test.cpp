// The builder's readers of molecule and document texts read a number whole or refuse its line: a NUL byte or
// a carriage return inside a number used to end it there ("-1<NUL>.9" opened as x = -1), the rest dropped.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"

namespace {

using namespace std::string_literals;

// Water as each reader's text, with `number` in the place of a value the reader must read whole.
std::string engineInput(const std::string& x, const std::string& charge = "0 1") {
    return " OPT\nwater\n" + charge + "\n  8 " + x +
           " 0.0 0.0\n  1 0.96 0.0 0.0\n  1 -0.24 0.93 0.0\nENDCART\n#ENDMOLE\n";
}

// A one-atom model in which only x varies, so a refusal can be laid to that number alone.
std::string modelText(const std::string& x) {
    return "ZQMODEL 4\nname w\natoms 1\natom 8 0 " + x +
           " 0 0 0 1 0 O1\nbonds 0\nvalences 0\nresidues 0\ndisplay 0 0 0\n"
           "view 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0 0 1\ncalculations 0 1 %\nannotations "
           "0\nproperties 0\n"
           "pdbnames 0\nfolds 0\nrules 0\nresults 0000000000000000\nend\n";
}

std::string clipboardList(const std::string& x) {
    // The header's length is taken from the finished record, so a NUL or carriage return in `x` is
    // counted like any other byte. The length stays right, and a refusal comes from the number,
    // not from the framing.
    const std::string record = "atoms 1\n8 " + x + " 0 0 0 1 O1\nbonds 0\nvalences 0\n";
    return "Quorvel Molecule List R3\ncount 1\nmolecule " + std::to_string(record.size()) + "\n" + record;
}

std::string pdbEntry(const std::string& x) {
    std::string column = x;
    // Right-aligns the value in the eight-character x field: "-1.900" gets two blanks before it,
    // "0x10" four. The min keeps the unsigned subtraction from wrapping when the text is longer
    // than eight; such text is not cut and would shift the later columns.
    column.insert(0, 8 - std::min<size_t>(8, x.size()), ' ');
    return "ATOM      1  O   HOH A   1    " + column + "   0.000   0.000  1.00  0.00           O\nEND\n";
}

// The molecule a reader gave: its atoms and the first atom's x, or "refused".
std::string read(const char* reader, const std::string& text) {
    CMolecule m;
    CMsgStack msgs;
    bool ok = false;
    if (std::string(reader) == "engine input") {
        ok = m.GetFromQVInput(text, msgs);
    } else if (std::string(reader) == "model") {
        ok = m.GetFromModelText(text, msgs);
    } else if (std::string(reader) == "clipboard") {
        // The size goes along with the pointer because the text may hold a NUL, which would
        // otherwise look like its end.
        ok = m.AppendFromStream(text.data(), text.size(), msgs);
    } else {
        std::istringstream in(text);
        // An entry that gives no atoms counts as refused too, which also keeps GetAtom(0) below
        // within range.
        ok = m.GetFromPDB(in, 1, msgs) == 1 && m.NumberOfAtoms() > 0;
    }
    if (!ok) return "refused";
    char x[32];
    // Three decimals tell a whole read from a cut one: -1.9 prints as "-1.900", while a value
    // ended after its first digit would print as "-1.000".
    std::snprintf(x, sizeof x, "%.3f", m.GetAtom(0)->GetPosition()[0]);
    return std::to_string(m.NumberOfAtoms()) + " atoms, x " + x;
}

TEST(ReaderNumbers, ANumberIsReadWholeOrItsLineRefused) {
    struct Case {
        const char* reader;
        std::string text;
        const char* got;
    };
    // The `s` suffix keeps the bytes after a NUL; as a plain literal, "-1\0.9" would reach the
    // reader as "-1" and test nothing. "0x10" is there because strtod-style parsing takes it as
    // 16.
    const Case kCases[] = {
        {"engine input", engineInput("-1.9"), "3 atoms, x -1.900"},
        {"engine input", engineInput("-1\0.9"s), "refused"},
        {"engine input", engineInput("-1\r.9"), "refused"},
        {"engine input", engineInput("-1.9", "1\0 2"s), "refused"},
        {"engine input", engineInput("-1.9", "1\r2"), "refused"},
        {"engine input", engineInput("-1.9", "0 1\r"), "3 atoms, x -1.900"},  // a CR LF line end
        {"model", modelText("-1.9"), "1 atoms, x -1.900"},
        {"model", modelText("-1\0.9"s), "refused"},
        {"model", modelText("-1\r.9"), "refused"},
        {"clipboard", clipboardList("-1.9"), "1 atoms, x -1.900"},
        {"clipboard", clipboardList("-1\0.9"s), "refused"},
        {"clipboard", clipboardList("-1\r.9"), "refused"},
        {"clipboard", clipboardList("0x10"), "refused"},
        {"pdb", pdbEntry("-1.900"), "1 atoms, x -1.900"},
        {"pdb", pdbEntry("-1\0.900"s), "refused"},
        {"pdb", pdbEntry("0x10"), "refused"},
    };
    for (const Case& c : kCases) {
        // PrintToString escapes the NUL and the carriage return, so a failing case can be told
        // from its neighbours.
        SCOPED_TRACE(std::string(c.reader) + ": " + ::testing::PrintToString(c.text));
        EXPECT_EQ(read(c.reader, c.text), c.got);
    }
}

// The refusal names the line, as the engine's reader names it for the same bytes.
TEST(ReaderNumbers, TheEngineInputsRefusalNamesTheLine) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case kCases[] = {
        {engineInput("-1\0.9"s), "(line 4: it holds a NUL byte)"},
        {engineInput("-1.9", "1\0 2"s), "(line 3: it holds a NUL byte)"},
        {engineInput("-1\r.9"), "(line 4: it holds a carriage return inside it)"},
        {engineInput("-1.9x"), "(line 4: not an atom line)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        CMolecule m;
        CMsgStack msgs;
        EXPECT_FALSE(m.GetFromQVInput(c.text, msgs));
        // Asserted, not expected, since GetText(0) below needs a message to exist.
        ASSERT_EQ(msgs.GetSize(), 1u);
        EXPECT_NE(msgs.GetText(0).find(c.message), std::string::npos) << msgs.GetText(0);
        // A refused text must leave no atoms behind, not even those read before the bad line.
        EXPECT_EQ(m.NumberOfAtoms(), 0u);
    }
}

// The document's settings and a name-database frame's length: whole numbers or nothing.
TEST(ReaderNumbers, DocumentSettingsAndFrameLengthsAreReadWhole) {
    // Gives whether a minimal document with this text as its focus value is read; each call starts
    // from a new document and stream.
    const auto settings = [](const std::string& focus) {
        CMolList doc;
        CStream s;
        const std::string text = "ZQDOCUMENT 1\nglobals 0 0 0 0 0\nfocus " + focus + "\nend\n";
        s.fopen(text.data(), "r", text.size());
        CMsgStack msgs;
        return doc.ReadDocument(s, msgs);
    };
    EXPECT_TRUE(settings("0"));
    EXPECT_FALSE(settings("1\0 2"s));
    EXPECT_FALSE(settings("1 2"));
    EXPECT_FALSE(settings("0x1"));

    CMolecule water;
    water.AddAtom(8, {0, 0, 0});
    CStream framed;
    framed.fopen();
    water.PutToFramed(framed);
    const std::string good = framed.GetString();
    // The frame's first line is "ZQFRAME " (eight characters) and the length, so the digits run
    // from 8 to this newline: with "ZQFRAME 120" the newline is at 11 and the count is three
    // characters.
    const size_t digits = good.find('\n');
    // The first count rebuilds the frame unchanged, proving the cutting right; the second differs
    // only by a NUL after the digits, so that byte alone must cause the refusal.
    for (const std::string& count : {good.substr(8, digits - 8), good.substr(8, digits - 8) + "\0"s}) {
        const std::string text = "ZQFRAME " + count + good.substr(digits);
        CStream s;
        s.fopen(text.data(), "r", text.size());
        CMolecule back;
        CMsgStack msgs;
        EXPECT_EQ(back.GetFromFramed(s, false, msgs), count.find('\0') == std::string::npos)
            << ::testing::PrintToString(count);
    }
}

}  // namespace
