// Tests of the pharmacophore record: parsing a template list, its failures, rescaling and reading matches.
#include "mechanics/pharmacophore/pharm_record.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testsupport/test_support.h"

using zq::pharmacophore::freePharmRecord;
using zq::pharmacophore::kPharmBadValue;
using zq::pharmacophore::kPharmConflict;
using zq::pharmacophore::kPharmInconsistent;
using zq::pharmacophore::kPharmMaxCentres;
using zq::pharmacophore::kPharmMessageSize;
using zq::pharmacophore::kPharmNoCentres;
using zq::pharmacophore::kPharmOk;
using zq::pharmacophore::kPharmTooManyParts;
using zq::pharmacophore::parsePharm;
using zq::pharmacophore::PharmCentre;
using zq::pharmacophore::PharmMatch;

namespace {

// These values exceed the largest int32_t, so they are written unsigned and cast; all three are
// negative.
constexpr int32_t kHba = static_cast<int32_t>(0x80000001u);
constexpr int32_t kHbaLp = static_cast<int32_t>(0x80000002u);
constexpr int32_t kHbdEmpty = static_cast<int32_t>(0x80000040u);

// Places the entry on the x axis, so distances between entries are plain differences of x. Mind
// the order: here priority comes before weight, while CfdCentre itself takes weight before
// priority.
CfdCentre centre(int32_t type, int group, double x, double radius = 1.0, int priority = 0,
                 double weight = 1.0) {
    return CfdCentre{type, group, x, 0.0, 0.0, radius, weight, priority};
}

// Owns the record from getPharm and releases it when the test scope ends. A copy would release the
// same record twice, so build it in place. The message starts as "unchanged", which lets a test
// see that a successful parse clears it to an empty string.
struct Parsed {
    PharmRecord* record = nullptr;
    char message[kPharmMessageSize] = "unchanged";
    explicit Parsed(const std::vector<CfdCentre>& list, int verbose = 0) {
        record = getPharm(static_cast<int>(list.size()), list.data(), verbose, message);
    }
    // A failed parse leaves record null, which releasePharm accepts.
    ~Parsed() { releasePharm(record); }
    // Reads through record, so assert that it is not null first.
    std::vector<int> groupsInOrder() const {
        std::vector<int> out;
        for (const PharmCentre& c : record->centres) out.push_back(c.group);
        return out;
    }
};

// Each centre in a case has its own group number, which serves as a tag: the groups read back in
// record order show how the parser moved the entries.
TEST(PharmParser, SetOrderAndReorderings) {
    struct Case {
        const char* what;
        std::vector<CfdCentre> list;
        std::vector<int> groups;  // of the centres in record order
    };
    // Sets with more must-fit centres come first, whatever their place in the list. Within a set
    // the order is not that of a stable sort: priorities 4, 1, 1 give 2, 1, 0, where a stable one
    // would give 1, 2, 0. Matching may depend on this order, so the cases pin it exactly.
    const Case kCases[] = {
        {"an all-must-fit type comes first",
         {centre(kHba, 0, 0.0), centre(kCfdHphobe, 1, 3.0, 1.0, kMustFit)},
         {1, 0}},
        {"types with 2, 3 and 0 must-fit centres come out 3, 2, 0",
         {centre(6, 0, 0, 1, kMustFit), centre(6, 1, 1, 1, kMustFit), centre(6, 2, 2, 1, 4),
          centre(7, 3, 3, 1, kMustFit), centre(7, 4, 4, 1, kMustFit), centre(7, 5, 5, 1, kMustFit),
          centre(8, 6, 6, 1, 4), centre(8, 7, 7, 1, 2), centre(8, 8, 8, 1, 0)},
         {3, 4, 5, 0, 1, 2, 6, 7, 8}},
        {"priorities 4, 1, 1 leave c, b, a",
         {centre(6, 0, 0, 1, 4), centre(6, 1, 1, 1, 1), centre(6, 2, 2, 1, 1)},
         {2, 1, 0}},
        {"priorities 4, 2, 1 leave c, b, a",
         {centre(6, 0, 0, 1, 4), centre(6, 1, 1, 1, 2), centre(6, 2, 2, 1, 1)},
         {2, 1, 0}},
        {"priorities 2, 1 leave b, a", {centre(6, 0, 0, 1, 2), centre(6, 1, 1, 1, 1)}, {1, 0}},
    };
    for (const Case& c : kCases) {
        Parsed p(c.list);
        ASSERT_NE(p.record, nullptr) << c.what;
        EXPECT_STREQ(p.message, "") << c.what;
        EXPECT_EQ(p.groupsInOrder(), c.groups) << c.what;
    }
    // The second case again, for its counts. setFirst and setLast are inclusive indices into the
    // reordered centres: type 7 fills 0 to 2, type 6 fills 3 to 5 and type 8 fills 6 to 8. Five
    // centres are must-fit, and the two with priority 4 are the ones that may be missed.
    Parsed p(kCases[1].list);
    EXPECT_EQ(p.record->nSets, 3);
    EXPECT_EQ(p.record->setFirst, (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(p.record->setLast, (std::vector<int>{2, 5, 8}));
    EXPECT_EQ(p.record->nMustFit, 5);
    EXPECT_EQ(p.record->nOkToMiss, 2);
    EXPECT_EQ(p.record->matches.size(), 19u);
}

TEST(PharmParser, ClassesWeightsPartsAndExcludedVolumes) {
    // The eight entries divide into two centres, two parts, one excluded volume and three that are
    // skipped. The parts join the first entry because they share its group 3.
    std::vector<CfdCentre> list = {
        centre(kHba, 3, 0.0, 1.0, 0, 0.0),    // weight 0 becomes 1
        centre(0, 9, 1.0),                    // unused
        centre(kCfdUnused, 9, 1.0),           // unused
        centre(6, 9, 1.0, 1.0, kIgnored),     // ignored by its priority
        centre(kCfdExcluded, 9, 7.0, 2.5),    // an excluded volume
        centre(kHbaLp, 3, 0.5, 0.7, 4, 0.0),  // a second part keeps its weight 0
        centre(kHbdEmpty, 3, 0.6, 0.8, 4),
        centre(8, 4, 2.0, 1.0, 1, -1.0),  // weight -1 becomes 1
    };
    // Verbose parsing prints from the constructor of Parsed, so the capture must exist before it.
    zq::test::MessageCapture quiet;
    Parsed p(list, 1);
    ASSERT_NE(p.record, nullptr) << p.message;
    const PharmRecord& r = *p.record;
    EXPECT_EQ(r.nEntries, 8);
    EXPECT_EQ(r.nCentres, 2);
    EXPECT_EQ(r.nExcluded, 1);
    EXPECT_EQ(r.excludedXyz[0], 7.0);
    EXPECT_EQ(r.excludedRadius[0], 2.5);
    // A reference into the record, not a copy: the radius checks further down read the values that
    // modPharmRads changes in place.
    const PharmCentre& hba = r.centres[1];  // the must-fit oxygen's set comes first
    EXPECT_EQ(r.centres[0].type, 8);
    EXPECT_EQ(r.centres[0].weight, 1.0);
    EXPECT_EQ(hba.weight, 1.0);
    ASSERT_EQ(hba.nParts, 2);
    EXPECT_EQ(hba.partWeight[0], 0.0);
    EXPECT_EQ(hba.partRadius[1], 0.8);
    // partEntry is the 0-based index in the input list: the kHbdEmpty entry is the seventh, so 6.
    EXPECT_EQ(hba.partEntry[1], 6);
    EXPECT_EQ(hba.partPriority, 4);
    EXPECT_EQ(r.nMultiCentre, 1);
    EXPECT_EQ(r.multiCentre, std::vector<int>{1});
    // Running offsets with one more element than there are multi-part centres: the parts of the
    // first lie from 0 up to but not including 2, and the last value equals nParts.
    EXPECT_EQ(r.multiOffset, (std::vector<int>{0, 2}));
    EXPECT_EQ(r.nParts, 2);

    // Doubling and halving are exact in binary floating point, so even 0.7 returns to the same
    // bits and can be compared with EXPECT_EQ.
    EXPECT_EQ(modPharmRads(p.record, 2.0), 0);
    EXPECT_EQ(modPharmRads(p.record, 0.5), 0);
    EXPECT_EQ(hba.radius, 1.0);
    EXPECT_EQ(hba.partRadius[0], 0.7);
    EXPECT_EQ(modPharmRads(nullptr, 2.0), 0);
    EXPECT_EQ(releasePharm(nullptr), 0);
    // A factor that would leave a radius below 0.001 (0 gave NaN scores) or not finite changes nothing.
    const double kRefused[] = {-1.0, 0.0, 1e-4, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    // A refusal must be all or nothing, so both the centre's radius and a part's are checked after
    // each factor. With 1e-4 the radius of 1.0 would become 0.0001, under the limit of 0.001.
    for (double factor : kRefused) {
        EXPECT_EQ(modPharmRads(p.record, factor), 1) << factor;
        EXPECT_EQ(hba.radius, 1.0);
        EXPECT_EQ(hba.partRadius[0], 0.7);
    }
    // Doubled first because 1.0 times 1e308 is still finite, while 2.0 times 1e308 passes the
    // largest double, about 1.8e308. The part's radius of 1.4 would not overflow, so the centre's
    // must be tested before anything is written.
    ASSERT_EQ(modPharmRads(p.record, 2.0), 0);
    EXPECT_EQ(modPharmRads(p.record, 1e308), 1);  // 2 Å times 1e308 overflows
    EXPECT_EQ(hba.radius, 2.0);
    EXPECT_EQ(modPharmRads(p.record, 0.5), 0);
}

TEST(PharmParser, ClearanceAndDistanceBounds) {
    struct Case {
        double apart;
        double gap2;
    };
    // With both radii 1.0, the gap is the distance less 2.4, squared: 5.0 gives 2.6 and 6.76. At
    // 2.0 the difference is negative and must become 0 before squaring, or it would come out as a
    // gap of 0.16.
    for (const Case& c : {Case{5.0, 6.76}, Case{2.0, 0.0}}) {
        Parsed p({centre(kCfdHphobe, 0, 0.0), centre(kCfdHphobe, 1, c.apart)});
        ASSERT_NE(p.record, nullptr);
        EXPECT_EQ(p.record->hydrophobeSet, 0);
        EXPECT_NEAR(p.record->hydrophobeGap2, c.gap2, 1e-12) << c.apart;
    }
    // Radii 0.5, 1.5 and 1.0 at x = 0, 4 and 9. No centre is a hydrophobe, so hydrophobeSet is -1.
    Parsed p({centre(6, 0, 0.0, 0.5, kMustFit), centre(7, 1, 4.0, 1.5, kMustFit), centre(8, 2, 9.0)});
    ASSERT_NE(p.record, nullptr);
    const PharmRecord& r = *p.record;
    EXPECT_EQ(r.hydrophobeSet, -1);
    // The tolerance is 1.05 times the sum of the two radii: 1.05 * 2.0 = 2.1, so the pair 4.0
    // apart may lie between 1.9 and 6.1.
    EXPECT_NEAR(r.distLow[0 * 3 + 1], 1.9, 1e-12);
    EXPECT_NEAR(r.distHigh[0 * 3 + 1], 6.1, 1e-12);
    // The tables are row by row, three per row. Above the diagonal they hold distances, below it
    // their squares: 1.9 squared is 3.61 and 6.1 squared is 37.21. Swapping the indices therefore
    // changes the unit.
    EXPECT_NEAR(r.distLow[1 * 3 + 0], 3.61, 1e-12);
    EXPECT_NEAR(r.distHigh[1 * 3 + 0], 37.21, 1e-12);
    EXPECT_EQ(r.distLow[0 * 3 + 2], 9.0 - 1.05 * 1.5);
    // Set in both directions, and only where both centres are must-fit; the diagonal stays 0.
    EXPECT_EQ(r.mustFitPair, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
}

TEST(PharmParser, FailuresGiveNullAndTheirMessage) {
    // One centre and nine parts in the same group. The message names entry 10, counted from 1,
    // which is the ninth part; the eight before it are accepted.
    std::vector<CfdCentre> nineParts = {centre(kHba, 2, 0.0)};
    for (int k = 0; k < 9; ++k) nineParts.push_back(centre(kHbaLp, 2, 1.0 + k));
    struct Case {
        std::vector<CfdCentre> list;
        const char* message;
    };
    // An excluded volume alone does not make a template, so the second case fails like the empty
    // list. In the third, the part's group 5 has no centre to join. In the last, the first part
    // sets the priority 4 and the second, with 2, is the one reported.
    const Case kCases[] = {
        {{}, "No legal pharmacaphore centers found."},
        {{centre(0, 0, 0.0), centre(kCfdExcluded, 1, 1.0), centre(6, 2, 0.0, 1, kIgnored)},
         "No legal pharmacaphore centers found."},
        {{centre(kHba, 2, 0.0), centre(kHbaLp, 5, 1.0)},
         "Part 1 of 2 part HBA_lp group not found. center #2 group 5"},
        {nineParts, "Too many parts for group 2, with center 10"},
        {{centre(kHba, 2, 0.0), centre(kHbaLp, 2, 1.0, 1, 4), centre(kHbdEmpty, 2, 1.0, 1, 2)},
         " All empties in a group must have the same priority.  Group 2 (center=3), HBD_EMPTY does not"},
    };
    for (const Case& c : kCases) {
        Parsed p(c.list);
        EXPECT_EQ(p.record, nullptr);
        EXPECT_STREQ(p.message, c.message);
    }
    // The codes, from the parser itself.
    const int kCodes[] = {kPharmNoCentres, kPharmNoCentres, kPharmInconsistent, kPharmTooManyParts,
                          kPharmConflict};
    // kCodes runs parallel to kCases by index, and its length bounds the loop: a case added above
    // without a code here would have only its message checked.
    for (size_t i = 0; i < sizeof kCodes / sizeof *kCodes; ++i) {
        PharmRecord record;
        char message[kPharmMessageSize];
        EXPECT_EQ(
            parsePharm(&record, static_cast<int>(kCases[i].list.size()), kCases[i].list.data(), 0, message),
            kCodes[i]);
    }
}

// Numbers no match can use were taken as they came: one NaN coordinate gave matches with a NaN score, a
// negative radius inverted the distance bounds and matched with score 1. Every entry that takes part (centre,
// excluded volume, second part) is refused with code 3; an ignored entry is never looked at.
TEST(PharmParser, ValuesNoMatchCanUseAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        CfdCentre bad;
        const char* message;  // empty: accepted
    };
    // centre() sets only x, so bad values in y and z need entries of their own.
    CfdCentre nanY = centre(6, 1, 2.0), infZ = centre(6, 1, 2.0);
    nanY.y = nan;
    infZ.z = -inf;
    // The bad entry always follows one good centre, hence number 2 in the messages; the kHbaLp
    // entries use group 0 to join that centre. The limit of 1e6 is itself allowed, as the last
    // case shows, whereas 1e300 is refused although finite. An excluded volume may have radius 0,
    // which a centre or part may not.
    const Case kCases[] = {
        {centre(6, 1, nan), "Bad pharmacophore centre 2 (C): position not finite or beyond 1e6"},
        {nanY, "Bad pharmacophore centre 2 (C): position not finite or beyond 1e6"},
        {infZ, "Bad pharmacophore centre 2 (C): position not finite or beyond 1e6"},
        {centre(6, 1, 1e300), "Bad pharmacophore centre 2 (C): position not finite or beyond 1e6"},
        {centre(6, 1, 2.0, nan), "Bad pharmacophore centre 2 (C): radius not finite or beyond 1e6"},
        {centre(6, 1, 2.0, inf), "Bad pharmacophore centre 2 (C): radius not finite or beyond 1e6"},
        {centre(6, 1, 2.0, -0.5), "Bad pharmacophore centre 2 (C): negative radius"},
        {centre(6, 1, 2.0, 1.0, 0, nan), "Bad pharmacophore centre 2 (C): weight not finite or beyond 1e6"},
        {centre(6, 1, 2.0, 1.0, 0, -inf), "Bad pharmacophore centre 2 (C): weight not finite or beyond 1e6"},
        {centre(kCfdExcluded, 1, nan), "Bad pharmacophore centre 2 (EMPTY): position not finite or beyond 1e6"},
        {centre(kHbaLp, 0, 1.0, -1.0), "Bad pharmacophore centre 2 (HBA_lp): negative radius"},
        {centre(6, 1, 2.0, 0.0), "Bad pharmacophore centre 2 (C): radius below 0.001, the fit needs a tolerance"},
        {centre(kHbaLp, 0, 1.0, 0.0),
         "Bad pharmacophore centre 2 (HBA_lp): radius below 0.001, the fit needs a tolerance"},
        {centre(kCfdExcluded, 1, 5.0, 0.0), ""},
        {centre(6, 1, nan, 1.0, kIgnored), ""},
        {centre(0, 1, nan, -1.0), ""},
        {centre(6, 1, 1e6, 1e6, 0, -1e6), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        Parsed p({centre(kHba, 0, 0.0), c.bad});
        // Null exactly when a message is expected, so an accepted entry must also yield a record.
        EXPECT_EQ(p.record == nullptr, c.message[0] != '\0');
        EXPECT_STREQ(p.message, c.message);
        PharmRecord record;
        char message[kPharmMessageSize];
        // The same list goes to parsePharm directly, because getPharm tells failure only by null
        // and the text, not by its code.
        const std::vector<CfdCentre> list = {centre(kHba, 0, 0.0), c.bad};
        EXPECT_EQ(parsePharm(&record, 2, list.data(), 0, message), c.message[0] ? kPharmBadValue : kPharmOk);
    }
}

// A template of 30000 centres once asked for 25 GB of pair tables: it is refused before they exist.
TEST(PharmParser, TemplatesBeyondWhatAMatchCanMeanAreRefused) {
    // The largest size allowed, the first one refused, and one far beyond.
    for (int n : {kPharmMaxCentres, kPharmMaxCentres + 1, 30000}) {
        SCOPED_TRACE(n);
        std::vector<CfdCentre> list;
        // Even the last of 30000 centres lies at x = 74997.5, well under the position limit of
        // 1e6, so only the count can cause the refusal.
        for (int k = 0; k < n; ++k) list.push_back(centre(kHba, 0, 2.5 * k));
        PharmRecord record;
        char message[kPharmMessageSize];
        const int status = parsePharm(&record, n, list.data(), 0, message);
        if (n <= kPharmMaxCentres) {
            EXPECT_EQ(status, kPharmOk) << message;
        } else {
            EXPECT_EQ(status, kPharmBadValue);
            EXPECT_EQ(std::string(message),
                      "Template of " + std::to_string(n) + " centres: at most 1000 can be matched");
            // The pair tables grow with the square of the count, so the refusal has to come before
            // they are sized.
            EXPECT_TRUE(record.distLow.empty());
        }
    }
}

TEST(PharmParser, PrintsTheSets) {
    zq::test::MessageCapture out;
    // The listing gives group/entry with entries counted from 1, so 4/2 is group 4 from the second
    // entry. The kHbaLp entry gets no line of its own but appears as a paired empty of that
    // centre, with its own priority.
    Parsed p({centre(kHba, 3, 0.0, 1.5, kMustFit), centre(kHba, 4, 3.0), centre(kHbaLp, 4, 3.5, 1, 4),
              centre(kCfdExcluded, 0, 9.0), centre(0, 0, 0.0)},
             1);
    ASSERT_NE(p.record, nullptr);
    EXPECT_EQ(out.text(),
              "\n Pharmacaphore parsed:\n"
              "                     Group  Rad xxx    Priority\n"
              " Set  1   HBA_center  3/1  1.50 1.00    MUST_FIT\n"
              "                      4/2  1.00 1.00  MUST_EXIST 1 paired Empties  OK_TO_MISS\n"
              " Excluded Volumes : 1 centers\n"
              " Ignoring 1 centers\n"
              "\n");
}

// Matches kept in lists 3 (two) and 2 (one) are read from the highest count down, each in the order found.
TEST(PharmMatches, KthMatchOrder) {
    Parsed p({centre(6, 0, 0.0), centre(7, 1, 2.0)});
    ASSERT_NE(p.record, nullptr);
    PharmRecord& r = *p.record;
    // Puts a match straight into the list for its count, without running a matcher. The count also
    // goes into map[0], and only list 2 is marked mirrored, so each value read back shows which
    // match it came from.
    auto add = [&](int list, double score) {
        PharmMatch m;
        m.score = score;
        m.matchedCount = list;
        m.map = {list, -1};
        m.transform[15] = 1.0;
        m.excludedOverlap = score / 2;
        m.mirrored = list == 2;
        r.matches[static_cast<size_t>(list)].push_back(m);
    };
    // Added out of reading order: the 0.5 match comes second here but must be read last.
    add(3, 0.9);
    add(2, 0.5);
    add(3, 0.8);
    const double kScores[] = {0.9, 0.8, 0.5};
    for (int k = 0; k < 3; ++k) {
        // The outputs start at values no match holds, such as 7 in the map and -1 for mirrored, so
        // an output left unwritten is noticed. map needs one place per template centre, two here.
        double score = 0, overlap = 0, transform[16] = {};
        int matched = 0, map[2] = {7, 7}, mirrored = -1;
        ASSERT_EQ(getAlignRotx3(&r, k, &score, nullptr, &matched, transform, map, &overlap, &mirrored), 0);
        EXPECT_EQ(score, kScores[k]);
        EXPECT_EQ(matched, k < 2 ? 3 : 2);
        EXPECT_EQ(map[0], matched);
        EXPECT_EQ(map[1], -1);
        EXPECT_EQ(transform[15], 1.0);
        EXPECT_EQ(overlap, score / 2);
        EXPECT_EQ(mirrored, k == 2 ? 1 : 0);
        EXPECT_EQ(getAlignRotx(&r, k, &score, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // Three matches are kept, so k = 3 is the first index past the end.
    EXPECT_EQ(getAlignRotx3(&r, 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(getAlignRotx3(&r, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // Every output pointer may be null; the call then only tells whether match k exists.
    EXPECT_EQ(getAlignRotx3(&r, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(getAlignRotx3(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    // Empties the record but leaves the object itself to p, whose destructor releases it at the
    // end of the test. The last check shows that the matches are gone as well.
    freePharmRecord(&r, 0);
    freePharmRecord(&r, 0);  // a second release frees nothing twice
    EXPECT_EQ(getAlignRotx3(&r, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace
