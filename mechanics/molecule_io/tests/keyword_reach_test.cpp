// The reach table against the whole keyword vocabulary, and the words and refusals read from it.
#include "mechanics/molecule_io/keyword_reach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

namespace {

using zq::molecule_io::carriedOwnWords;
using zq::molecule_io::engineRefusedKeyword;
using zq::molecule_io::KeywordEntry;
using zq::molecule_io::KeywordReach;
using zq::molecule_io::KeywordReachRow;
using zq::molecule_io::KeywordTable;

MmMoleculePtr record(const char* keywords) {
    zq::test::MessageCapture quiet;
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, keywords, &status));
    EXPECT_EQ(status, 0) << keywords << quiet.text();
    return mol;
}

// Every entry of the four keyword tables has exactly one row, and every row one entry: a keyword added to a
// table without a decision on how far it reaches fails here (IGNORE_WARN was left off the lines once, so a
// profile with DEFZERO IGNORE_WARN ran in process and was refused through the engine).
TEST(KeywordReach, EveryKeywordHasExactlyOneReach) {
    std::map<std::string, int> entries;
    const KeywordTable tables[] = {zq::molecule_io::runKeywords(), zq::molecule_io::forceFieldKeywords(),
                                   zq::molecule_io::dynamicsKeywords(), zq::molecule_io::outputKeywords()};
    for (const KeywordTable& table : tables)
        for (const KeywordEntry& entry : table) ++entries[entry.pattern];
    std::map<std::string, int> rows;
    for (const KeywordReachRow& row : zq::molecule_io::keywordReachTable()) ++rows[row.pattern];
    for (const auto& [pattern, count] : entries) {
        EXPECT_EQ(count, 1) << "a pattern in two table entries: " << pattern;
        EXPECT_EQ(rows.count(pattern) ? rows[pattern] : 0, 1) << "reach rows of " << pattern;
    }
    for (const auto& [pattern, count] : rows)
        EXPECT_EQ(entries.count(pattern), 1u) << "a reach row without a keyword: " << pattern;
}

// A word carried as its own is one the other run reads back into the same bits; a refusal names its word and
// knows when the record holds it. A record without such keywords carries no word and is refused nothing, so a
// plain job's lines stay as they were.
TEST(KeywordReach, OwnWordsAndRefusalsReadTheRecord) {
    const MmMoleculePtr plain = record("OPT MMFF94");
    ASSERT_TRUE(plain);
    EXPECT_EQ(carriedOwnWords(plain.get()), "");
    EXPECT_EQ(engineRefusedKeyword(plain.get()), nullptr);
    for (const KeywordReachRow& row : zq::molecule_io::keywordReachTable()) {
        SCOPED_TRACE(row.pattern);
        if (row.reach == KeywordReach::kOwnWord && row.word) {
            const MmMoleculePtr mol = record((std::string("OPT MMFF94 ") + row.word).c_str());
            ASSERT_TRUE(mol);
            const std::string words = carriedOwnWords(mol.get());
            EXPECT_EQ(words, std::string(" ") + row.word);
            const MmMoleculePtr other = record(("OPT MMFF94" + words).c_str());
            ASSERT_TRUE(other);
            EXPECT_EQ(other->flags, mol->flags);
            EXPECT_EQ(other->flags2, mol->flags2);
            EXPECT_EQ(other->flags3, mol->flags3);
        }
        if (row.reach == KeywordReach::kRefused) {
            ASSERT_NE(row.word, nullptr);
            ASSERT_NE(row.held, nullptr);
        } else {
            EXPECT_EQ(row.held, nullptr);
        }
    }
    const std::pair<const char*, const char*> kRefusals[] = {
        {"OPT MMFF94 PINHEAVY", "PINHEAVY"},
        {"OPT MMFF94 PINHEAVY=0.5", "PINHEAVY"},
        {"OPT MMFF94 ALIGNPHARM", "ALIGNPH"},
    };
    for (const auto& [keywords, word] : kRefusals) {
        const MmMoleculePtr mol = record(keywords);
        ASSERT_TRUE(mol);
        const char* refused = engineRefusedKeyword(mol.get());
        ASSERT_NE(refused, nullptr) << keywords;
        EXPECT_STREQ(refused, word) << keywords;
    }
}

}  // namespace
