// Matching candidate lists against pharmacophore records: set-up rules, digit order, pruning, the fit, the
// scores and the known match of a molecule's own centres.
#include "mechanics/pharmacophore/cfd_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/pharmacophore/align_transforms.h"
#include "mechanics/pharmacophore/molecule_centres.h"

using zq::pharmacophore::AlignTransform;
using zq::pharmacophore::countDistanceConflicts;
using zq::pharmacophore::kPharmCheckOnly;
using zq::pharmacophore::kPharmMessageSize;
using zq::pharmacophore::makeAlignCenters;
using zq::pharmacophore::maxCandidateGroup;
using zq::pharmacophore::PharmCentre;
using zq::pharmacophore::placeCfdCentres;
using zq::pharmacophore::pointTransformOf;
using zq::pharmacophore::setPharmFitObserver;

namespace {

// Lets unique_ptr free the record through the library's own call, also when an ASSERT leaves a
// test early.
struct RecordDeleter {
    void operator()(PharmRecord* r) const { releasePharm(r); }
};
using RecordPtr = std::unique_ptr<PharmRecord, RecordDeleter>;

// The expectation is not fatal: a refused template is reported with its reason, and the null
// pointer still goes back to the test.
RecordPtr makeRecord(const std::vector<CfdCentre>& t) {
    char message[kPharmMessageSize];
    RecordPtr r(getPharm(static_cast<int>(t.size()), t.data(), 0, message));
    EXPECT_NE(r, nullptr) << message;
    return r;
}

// The weight is fixed at 1.0, so in a template made from these centres the total weight equals the
// number of centres unless a test changes one.
CfdCentre centre(int32_t type, int group, double x, double y, double z, double radius = 0.5,
                 int priority = 0) {
    return CfdCentre{type, group, x, y, z, radius, 1.0, priority};
}

// What the observer collects, and the answer it gives back for each assignment it is shown.
struct Seen {
    std::vector<std::vector<int>> assignments;
    bool fit = true;
};
// A plain function, with its state reached through context. The digits are copied, so the stored
// rows do not depend on the matcher's array after the call.
bool record(const int* a, int n, void* context) {
    Seen* seen = static_cast<Seen*>(context);
    seen->assignments.emplace_back(a, a + n);
    return seen->fit;
}

// The observer is set without naming a record, so it outlives any one of them. Clearing it in the
// destructor keeps a later test from writing into a Seen that is gone. The address of seen is
// registered, so the scope must stay where it was made.
struct ObserverScope {
    Seen seen;
    explicit ObserverScope(bool fit = true) {
        seen.fit = fit;
        setPharmFitObserver(record, &seen);
    }
    ~ObserverScope() { setPharmFitObserver(nullptr, nullptr); }
};

// Rotation about an axis through the origin, then a shift: the rigid motion of the known-match tests.
void moveRigidly(const double* p, double* out) {
    const double a = 0.7, c = std::cos(a), s = std::sin(a);
    // All three coordinates are read before out is written, which lets p and out be the same
    // array.
    const double x = p[0], y = p[1], z = p[2];
    // About (1, 1, 1)/√3 by Rodrigues' formula.
    const double k[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    // Length of p along the axis. A point on the axis has a zero cross product and is just
    // shifted: (1, 1, 1) goes to (2.5, -1, 1.75).
    const double kv = k[0] * x + k[1] * y + k[2] * z;
    const double cross[3] = {k[1] * z - k[2] * y, k[2] * x - k[0] * z, k[0] * y - k[1] * x};
    const double v[3] = {x, y, z}, shift[3] = {1.5, -2.0, 0.75};
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + k[i] * kv * (1 - c) + shift[i];
}

TEST(CfdMatching, ThreeCentresMatchWithinTheirRadii) {
    const double points[3][3] = {{0, 0, 0}, {1.5, 0, 0}, {2.0, 1.4, 0}};
    std::vector<CfdCentre> a, b;
    for (int i = 0; i < 3; ++i) {
        a.push_back(centre(6, i, points[i][0], points[i][1], points[i][2], 0.05, kMustFit));
        b.push_back(a.back());
        b.back().x += 2.0;  // a translation matches
    }
    RecordPtr r = makeRecord(a);
    int matches = -1, matched = 0;
    double t[16];
    ASSERT_EQ(getCfdMatches(r.get(), 3, b.data(), 4, 0, 0, &matches, nullptr), 0);
    EXPECT_GE(matches, 1);
    ASSERT_EQ(getAlignRotx3(r.get(), 0, nullptr, nullptr, &matched, t, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(matched, 3);
    EXPECT_NEAR(t[12], -2.0, 1e-6);  // the candidate's translation undone
    // Raising the third point from y = 1.4 to 1.7 stretches its distance to the first from 2.44 to
    // 2.62 Å. That change of 0.18 Å exceeds the 0.1 Å that two radii of 0.05 add up to.
    b[2].y += 0.3;                   // a different triangle does not
    ASSERT_EQ(getCfdMatches(r.get(), 3, b.data(), 4, 0, 0, &matches, nullptr), 0);
    EXPECT_EQ(matches, 0);
}

// Puts one candidate against a template of one centre, so the check fails exactly when the type
// does not fit. Codes 6 and 7 have bits 1 and 2 in common and still must not fit, so a bare test
// for shared bits would fail this table.
TEST(CfdMatching, TypeFitOfCandidateCodes) {
    struct Case {
        int32_t candidate, set;
        bool fits;
    } cases[] = {
        {kCfdHbCenter, kCfdHbaCenter, true},
        {kCfdHbCenter, static_cast<int32_t>(0x80000010u), true},  // HBD_CENTER
        {kCfdHbCenter, kCfdHbCenter, true},
        {kCfdHbCenter, kCfdHphobe, false},
        {6, 6, true},
        {6, 7, false},
        {6, kCfdHbaCenter, false},
        {static_cast<int32_t>(0x80000004u), 6, true},  // bit 2 is shared with the element code
    };
    for (const Case& c : cases) {
        // A new record for each case, as a record keeps its candidate set-up between calls.
        RecordPtr r = makeRecord({centre(c.set, 0, 0, 0, 0)});
        // Group and position differ from the template's on purpose; the check has to decide by
        // type.
        const CfdCentre cand = centre(c.candidate, 3, 1, 1, 1);
        int count = -1;
        char message[kPharmMessageSize];
        const int result = getCfdMatches(r.get(), 1, &cand, kPharmCheckOnly + 4, 0, 0, &count, message);
        EXPECT_EQ(result, c.fits ? 0 : 8) << std::hex << c.candidate << " in " << c.set;
        EXPECT_EQ(count, 0);
        if (!c.fits) {
            EXPECT_NE(std::string(message).find("Template needs 1 but only have 0!"), std::string::npos);
        }
    }
}

// Each block takes a new record because the set-up is cached in it; the candidate list, in
// contrast, is shared, so a block that changes it has to put it back.
TEST(CfdMatching, SetUpFailuresAndReuse) {
    const std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0), centre(7, 1, 1.5, 0, 0),
                                      centre(8, 2, 1.5, 1.5, 0)};
    std::vector<CfdCentre> cand = t;
    char message[kPharmMessageSize];
    int count = -1;
    {
        // A negative group refuses the set-up; the same mode afterwards builds it again instead of reusing
        // it.
        RecordPtr r = makeRecord(t);
        cand[1].group = -3;
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, message), 8);
        EXPECT_STREQ(message, "Bad group number (-3) for center #1");
        cand[1].group = 1;
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, message), 0) << message;
        EXPECT_EQ(count, 1);
        // A check on the cached set-up checks and never matches.
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), kPharmCheckOnly + 4, 0, 0, &count, message), 0);
        EXPECT_EQ(count, 0);
        // The same mode with a list of another length.
        EXPECT_EQ(getCfdMatches(r.get(), 2, cand.data(), 4, 0, 0, &count, message), 12);
        // The first number is the length just passed, the second the length the cached set-up was
        // built for.
        EXPECT_STREQ(message, "Internal init error 2 3\n");
    }
    {
        // Group numbers size the candidate groups: one above the bound is refused, the bound itself is taken.
        RecordPtr r = makeRecord(t);
        // For three candidates the bound is 1030, so 1031 is refused and 1030 passes, although the
        // groups between 1 and 1030 are unused.
        cand[2].group = maxCandidateGroup(3) + 1;
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, message), 8);
        EXPECT_NE(std::string(message).find("above the limit 1030"), std::string::npos) << message;
        cand[2].group = maxCandidateGroup(3);
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, message), 0) << message;
        EXPECT_EQ(count, 1);
        // Restores the shared list; the blocks below build on it.
        cand[2].group = 2;
    }
    {
        RecordPtr r = makeRecord(t);
        std::vector<CfdCentre> twice = cand;
        // The second candidate becomes another carbon in group 0, so one group holds two centres
        // of the same type.
        twice[1].type = 6;
        twice[1].group = 0;
        EXPECT_EQ(getCfdMatches(r.get(), 3, twice.data(), 1, 0, 0, &count, message), 9);
        EXPECT_STREQ(message, "Group number 0 used multiple times in CFD. (center #1)");
    }
    {
        // Mode 104 on a new record: too few candidates fail, enough return 0 without matching.
        RecordPtr r = makeRecord(t);
        // Passing a length of 2 leaves out the oxygen, so the template's oxygen centre has no
        // candidate.
        EXPECT_EQ(getCfdMatches(r.get(), 2, cand.data(), 104, 0, 0, &count, message), 8);
        EXPECT_EQ(std::string(message).back(), '!');
        // A second record, so that the good call does not start from the failed set-up.
        RecordPtr s = makeRecord(t);
        EXPECT_EQ(getCfdMatches(s.get(), 3, cand.data(), 104, 0, 0, &count, message), 0);
        EXPECT_EQ(count, 0);
        // Nothing was matched, so even k = 0 has no match to give; all outputs may be null.
        EXPECT_EQ(getAlignRotx3(s.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  1);
    }
}

// A candidate whose numbers no fit can use is refused with 13 before the record changes: the next call with
// good positions still finds the cached set-up and its match.
TEST(CfdMatching, CandidateValuesNoFitCanUseAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0), centre(7, 1, 1.5, 0, 0),
                                      centre(8, 2, 1.5, 1.5, 0)};
    RecordPtr r = makeRecord(t);
    char message[kPharmMessageSize];
    int count = -1;
    // Builds the set-up and one match first, so the loop can show that a refused call leaves the
    // cached state usable.
    ASSERT_EQ(getCfdMatches(r.get(), 3, t.data(), 4, 0, 0, &count, message), 0) << message;
    ASSERT_EQ(count, 1);
    struct Case {
        // A pointer to member lets one table name the field that each case spoils.
        double CfdCentre::*field;
        double value;
        const char* message;
    };
    const Case kCases[] = {
        {&CfdCentre::x, nan, "Bad candidate centre #1 (N): position not finite or beyond 1e6"},
        {&CfdCentre::z, -std::numeric_limits<double>::infinity(),
         "Bad candidate centre #1 (N): position not finite or beyond 1e6"},
        {&CfdCentre::radius, nan, "Bad candidate centre #1 (N): radius not finite or beyond 1e6"},
        {&CfdCentre::weight, nan, "Bad candidate centre #1 (N): weight not finite or beyond 1e6"},
    };
    for (const Case& c : kCases) {
        // Copied afresh for each case, so exactly one value in the list is bad.
        std::vector<CfdCentre> cand = t;
        cand[1].*c.field = c.value;
        EXPECT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, message), 13);
        EXPECT_STREQ(message, c.message);
        // The count still held 1 from the good call before, so a refusal has to reset it.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(getCfdMatches(r.get(), 3, t.data(), 4, 0, 0, &count, message), 0) << message;
        EXPECT_EQ(count, 1);
        double score = 0.0;
        // The candidates are the template itself, and an exact match of all centres scores 1.
        ASSERT_EQ(getAlignRotx3(r.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_NEAR(score, 1.0, 1e-9);
    }
}

TEST(CfdMatching, EmptyCandidatesOfCentresThatMayBeMissed) {
    std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0, 0.5, kOkToMiss), centre(6, 1, 3, 0, 0, 0.5, kOkToMiss),
                                centre(6, 2, 0, 3, 0, 0.5, 0)};
    RecordPtr r = makeRecord(t);
    int count = -1;
    // The check alone is enough here: it builds the candidate lists, which are then read straight
    // from the record.
    ASSERT_EQ(getCfdMatches(r.get(), 3, t.data(), 104, 0, 0, &count, nullptr), 0);
    const auto& list = r->setCandidates[0];
    // Three real carbons and one empty candidate for each of the two centres that may be missed: 3
    // + 2 = 5. The assertion is fatal because the lines below index up to 4.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[3]->type, kCfdUnused);
    EXPECT_EQ(list[3]->entry, -1);
    // The empties count down from -1, so two of them in one assignment can be told apart.
    EXPECT_EQ(list[4]->entry, -2);
}

TEST(CfdMatching, DigitOrderOfOneSet) {
    // Two template centres, three candidates: every ordered pair, the last digit fastest.
    const std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0, 5.0), centre(6, 1, 1.5, 0, 0, 5.0)};
    const std::vector<CfdCentre> cand = {centre(6, 0, 0, 0, 0), centre(6, 1, 1.5, 0, 0),
                                         centre(6, 2, 0, 1.5, 0)};
    RecordPtr r = makeRecord(t);
    // Has to be in place before the matching call, as it sees assignments while they are tried.
    ObserverScope scope;
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), 3, cand.data(), 9, 0, 0, &count, nullptr), 0);
    // Two places filled from three candidates without repeats give 3 · 2 = 6 rows. The template
    // radii of 5 Å are wide enough for each of these distances to pass.
    const std::vector<std::vector<int>> expected = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    EXPECT_EQ(scope.seen.assignments, expected);
}

TEST(CfdMatching, FirstSetRunsThroughBeforeTheSecondAdvances) {
    // Set 0 (two carbons, must-fit keeps it first) and set 1 (one nitrogen); a flag candidate of both types
    // is rejected wherever both sets take it.
    const std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0, 5.0, kMustFit),
                                      centre(6, 1, 1.5, 0, 0, 5.0, kMustFit), centre(7, 2, 0, 1.5, 0, 5.0)};
    // Two carbons and two nitrogens: the first set has two orders, the second two choices, which
    // makes 2 · 2 = 4 assignments.
    const std::vector<CfdCentre> cand = {centre(6, 0, 0, 0, 0), centre(6, 1, 1.5, 0, 0),
                                         centre(7, 2, 0, 1.5, 0), centre(7, 3, 0, 0, 1.5)};
    RecordPtr r = makeRecord(t);
    ObserverScope scope;
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), 4, cand.data(), 9, 0, 0, &count, nullptr), 0);
    // The third number is the nitrogen's candidate. It stays at 2 while both carbon orders pass
    // and then moves to 3, so between sets the first is fastest, while within a set it is the last
    // digit.
    const std::vector<std::vector<int>> expected = {{0, 1, 2}, {1, 0, 2}, {0, 1, 3}, {1, 0, 3}};
    EXPECT_EQ(scope.seen.assignments, expected);
}

// tests/data/enumeration_reference.txt (tools/make_pharm_enumeration_reference.py): RDKit features of suite
// molecules as candidates and templates, with every assignment an independent replay of mode 4's rules
// passes. Ours, mapped to template entries, must be the same multiset.
TEST(CfdMatching, EnumerationAgreesWithAnIndependentReplay) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/enumeration_reference.txt");
    ASSERT_TRUE(in.good());
    std::string word, name;
    int cases = 0;
    // Captures the stream by reference, so each call goes on where the last one stopped. Each
    // centre takes eight numbers in the order of the CfdCentre fields.
    auto readCentres = [&in](int n) {
        std::vector<CfdCentre> out(static_cast<size_t>(n));
        for (CfdCentre& c : out)
            in >> c.type >> c.group >> c.x >> c.y >> c.z >> c.radius >> c.weight >> c.priority;
        return out;
    };
    while (in >> word) {
        // Words are split at white space, so the mark of a comment line needs a blank after it to
        // be recognised.
        if (word == "#") {
            std::getline(in, word);
            continue;
        }
        ASSERT_EQ(word, "CASE");
        int n = 0;
        in >> name >> word >> n;
        const std::vector<CfdCentre> t = readCentres(n);
        in >> word >> n;
        const std::vector<CfdCentre> cand = readCentres(n);
        in >> word >> n;
        // One row for each expected assignment, with one number for each template entry in the
        // order of the template list.
        std::vector<std::vector<int>> expected(static_cast<size_t>(n), std::vector<int>(t.size()));
        for (auto& row : expected)
            for (int& g : row) in >> g;
        RecordPtr r = makeRecord(t);
        // The observer answers false throughout this test; what is compared is the list of
        // assignments it was shown, not the matches kept.
        ObserverScope scope(false);
        int count = 0;
        char message[kPharmMessageSize];
        ASSERT_EQ(
            getCfdMatches(r.get(), static_cast<int>(cand.size()), cand.data(), 4, 0, 0, &count, message), 0)
            << name << ": " << message;
        std::vector<std::vector<int>> ours;
        for (const std::vector<int>& a : scope.seen.assignments) {
            // The -9 stays where no centre of the record leads to an entry, and differs from the
            // -1 that marks an empty place in a match's map.
            std::vector<int> byEntry(t.size(), -9);
            // The record may hold its centres in another order than the template list, and entry
            // leads back: if centres[0].entry is 2, a[0] goes to place 2.
            for (size_t c = 0; c < a.size(); ++c) byEntry[static_cast<size_t>(r->centres[c].entry)] = a[c];
            ours.push_back(byEntry);
        }
        // set_difference needs both ranges sorted. Ours are sorted here; the expected rows are
        // used as read, so the reference file has to list them in ascending order.
        std::sort(ours.begin(), ours.end());
        // The difference respects repeats: a row that occurs twice in ours and once in the
        // reference is left over once in onlyOurs. Both lists are empty only when the multisets
        // agree.
        std::vector<std::vector<int>> onlyOurs, onlyExpected;
        std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(),
                            std::back_inserter(onlyOurs));
        std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                            std::back_inserter(onlyExpected));
        EXPECT_TRUE(onlyOurs.empty() && onlyExpected.empty())
            << name << ": " << ours.size() << " of ours, " << expected.size() << " expected; "
            << testing::PrintToString(onlyOurs) << " only ours, " << testing::PrintToString(onlyExpected)
            << " only expected";
        ++cases;
    }
    // Without this count, a file that is cut short or holds no case would pass unnoticed.
    EXPECT_EQ(cases, 8);
}

// Runs two records through the same selections: r recomputes just the centres flagged as changed,
// full recomputes all of them, and their conflict tables must agree after each step.
TEST(CfdMatching, IncrementalConflictsEqualAFullRecount) {
    // A fixed seed, so the engine gives the same sequence in each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    std::vector<CfdCentre> t, cand;
    for (int i = 0; i < 5; ++i) t.push_back(centre(6, i, u(random), u(random), u(random), 0.6));
    // All centres are carbon, so each choice of five different candidates is valid by type.
    for (int i = 0; i < 7; ++i) cand.push_back(centre(6, i, u(random), u(random), u(random)));
    RecordPtr r = makeRecord(t), full = makeRecord(t);
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), 7, cand.data(), 104, 0, 0, &count, nullptr), 0);
    ASSERT_EQ(getCfdMatches(full.get(), 7, cand.data(), 104, 0, 0, &count, nullptr), 0);
    ASSERT_EQ(getCfdMatches(r.get(), 7, cand.data(), 4, 0, 0, &count, nullptr), 0);  // positions in place
    ASSERT_EQ(getCfdMatches(full.get(), 7, cand.data(), 4, 0, 0, &count, nullptr), 0);
    // Clears what the matching left behind and flags each centre, so that step 0 rebuilds the
    // whole table of r.
    std::fill(r->conflict.begin(), r->conflict.end(), 0);
    std::fill(r->changedFlags.begin(), r->changedFlags.end(), 1);
    for (int step = 0; step < 200; ++step) {
        // A random distinct selection; only the centres whose candidate changed are recomputed.
        std::vector<int> pick = {0, 1, 2, 3, 4, 5, 6};
        std::shuffle(pick.begin(), pick.end(), random);
        for (int c = 0; c < 5; ++c) {
            // Step 0 needs no comparison, since all flags are already set and the digits are still
            // those of the matching. Later steps flag a centre when its candidate differs from the
            // previous one, so this has to come before the digits are overwritten.
            if (step > 0 && r->digits[static_cast<size_t>(c)] != pick[static_cast<size_t>(c)])
                r->changedFlags[static_cast<size_t>(c)] = 1;
            r->digits[static_cast<size_t>(c)] = full->digits[static_cast<size_t>(c)] =
                pick[static_cast<size_t>(c)];
        }
        // Makes full recompute everything in each step, as the reference for r.
        std::fill(full->changedFlags.begin(), full->changedFlags.end(), 1);
        int mustA = 0, mustB = 0;
        ASSERT_EQ(countDistanceConflicts(r.get(), &mustA), countDistanceConflicts(full.get(), &mustB));
        ASSERT_EQ(r->conflict, full->conflict);
        // The count has to clear the flags it has dealt with. If they stayed set, r would soon
        // recompute everything as well and the comparison would prove nothing.
        ASSERT_EQ(std::count(r->changedFlags.begin(), r->changedFlags.end(), 1), 0);
    }
}

TEST(CfdMatching, KeepWindowOfTwo) {
    // Five centres of five elements; oxygen and sulphur each have a second candidate 3 Å off. Set 0 (O) runs
    // fastest: matched counts 5, 4, 4, 3 in that order, and the 3 falls outside the window.
    const std::vector<CfdCentre> t = {centre(8, 0, 0, 0, 0, 0.3), centre(16, 1, 2, 0, 0, 0.3),
                                      centre(6, 2, 0, 2, 0, 0.3), centre(7, 3, 0, 0, 2, 0.3),
                                      centre(9, 4, 2, 2, 2, 0.3)};
    std::vector<CfdCentre> cand = t;
    cand.push_back(centre(8, 5, 0, 3, 3));
    cand.push_back(centre(16, 6, -3, 0, 3));
    RecordPtr r = makeRecord(t);
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), 7, cand.data(), 3, 0, 0, &count, nullptr), 0);
    // The best count is 5 and the window is 2, so counts 5 and 4 are kept: 1 + 2 = 3 matches, and
    // the one with 3 matched centres is dropped.
    EXPECT_EQ(count, 3);
    const int expected[] = {5, 4, 4};
    for (int k = 0; k < 3; ++k) {
        int matched = 0;
        ASSERT_EQ(getAlignRotx3(r.get(), k, nullptr, nullptr, &matched, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(matched, expected[k]) << k;
    }
    // The lists are indexed by matched count, so this is the list for matches of three centres.
    EXPECT_TRUE(r->matches[3].empty());
}

// The extra candidate shares group 0 with the carbon, which makes it a second part of that
// candidate and not one of its own. Towards the nitrogen, u = (1, 0, 0) and v = (1.5, 0, 0) give
// 1.5 / (1 · 1.5) = 1.
TEST(CfdMatching, SecondPartPointingIntoANeighbourIsACollision) {
    const std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0), centre(7, 1, 1.5, 0, 0),
                                      centre(8, 2, 0, 1.5, 0)};
    std::vector<CfdCentre> cand = t;
    // A lone pair of the carbon 1 Å towards the nitrogen: u·v / |u||v| = 1.
    cand.push_back(CfdCentre{static_cast<int32_t>(0x80000002u), 0, 1.0, 0, 0, 0.0, 1.0, 0});
    RecordPtr r = makeRecord(t);
    int count = 0;
    // The 1 after the mode switches on the collision check.
    ASSERT_EQ(getCfdMatches(r.get(), 4, cand.data(), 3, 1, 0, &count, nullptr), 0);
    ASSERT_GE(count, 1);
    double score = 0.0, overlap = 0.0;
    ASSERT_EQ(getAlignRotx3(r.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, &overlap, nullptr), 0);
    // The three centres fit exactly, so the missing 0.25 comes from the one collision alone; the
    // second call, with the part turned away, gives 1.
    EXPECT_NEAR(score, 0.75, 1e-6);
    EXPECT_EQ(overlap, 1.0);  // no excluded volumes: the collision count stands in
    cand[3].x = -1.0;         // pointing away from every neighbour
    // Mode and length are as before, so the set-up can be reused, but the moved position of the
    // second part has to be taken over.
    ASSERT_EQ(getCfdMatches(r.get(), 4, cand.data(), 3, 1, 0, &count, nullptr), 0);
    ASSERT_EQ(getAlignRotx3(r.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, &overlap, nullptr), 0);
    EXPECT_NEAR(score, 1.0, 1e-6);
    EXPECT_EQ(overlap, 0.0);
}

TEST(CfdMatching, MissedCentreCostsItsWeight) {
    // Three fixed centres matched exactly; a fourth that may be missed has no candidate of its type.
    std::vector<CfdCentre> t = {centre(6, 0, 0, 0, 0, 0.5, kMustFit), centre(7, 1, 2, 0, 0, 0.5, kMustFit),
                                centre(8, 2, 0, 2, 0, 0.5, kMustFit), centre(9, 3, 0, 0, 2, 0.5, kOkToMiss)};
    t[3].weight = 0.5;
    // Leaves out the fluorine, so the centre that may be missed has to stay empty.
    std::vector<CfdCentre> cand(t.begin(), t.begin() + 3);
    RecordPtr r = makeRecord(t);
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), 3, cand.data(), 4, 0, 0, &count, nullptr), 0);
    ASSERT_GE(count, 1);
    double score = 0.0;
    int map[4];
    ASSERT_EQ(getAlignRotx3(r.get(), 0, &score, nullptr, nullptr, nullptr, map, nullptr, nullptr), 0);
    // The weights add up to 1 + 1 + 1 + 0.5 = 3.5 and the missed centre carries 0.5, which leaves
    // 1 - 0.5 / 3.5, about 0.857.
    EXPECT_NEAR(score, 1.0 - 0.5 / 3.5, 1e-6);
    EXPECT_EQ(map[3], -1);
}

// The molecule's own alignment centres (feature vocabulary, radii 1 Å) as the template, moved rigidly.
struct OwnCentres {
    std::vector<CfdCentre> centres;
};

// An unknown name gives an empty list and no failure here, so the caller has to check the size.
// Should a name occur twice in the suite, the centres of both molecules would be joined.
OwnCentres ownCentresOf(const char* name) {
    // Static, so the suite file is read and unpacked once, on the first call.
    static const std::vector<zq::test::SuiteMolecule> suite =
        zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_dative.sdf.gz");
    OwnCentres out;
    for (const zq::test::SuiteMolecule& m : suite) {
        if (m.name != name) continue;
        int status = 0;
        std::shared_ptr<MmMolecule> mol = zq::test::buildSuiteMolecule(m, "", status);
        std::unique_ptr<CfdCentreTable> table;
        EXPECT_EQ(makeAlignCenters(mol.get(), &table, 0, 1), 0);
        // Has to run before the centres are copied, so that the copies carry their positions. They
        // are copied by value, since molecule and table end with this pass of the loop.
        placeCfdCentres(mol.get(), table.get(), nullptr);
        for (int c = 0; c < table->nCentres; ++c)
            out.centres.push_back(table->centres[static_cast<size_t>(c)]);
    }
    return out;
}

// The template is moved and the candidates stay, so the transform found must be the very motion of
// moveRigidly. The same centres then serve for the mirror image and for an excluded volume.
TEST(CfdMatching, KnownMatchOfAMoleculesOwnCentresMovedRigidly) {
    const OwnCentres own = ownCentresOf("COMKAQ");
    ASSERT_GE(own.centres.size(), 4u);
    std::vector<CfdCentre> t = own.centres;
    for (CfdCentre& c : t) {
        // Treats x, y and z as one array of three and moves them in place.
        moveRigidly(&c.x, &c.x);
        c.radius = 1.0;
        c.weight = 1.0;
        c.priority = 0;
    }
    RecordPtr r = makeRecord(t);
    const int n = static_cast<int>(own.centres.size());
    int count = 0;
    ASSERT_EQ(getCfdMatches(r.get(), n, own.centres.data(), 4, 0, 0, &count, nullptr), 0);
    ASSERT_GE(count, 1);
    double score = 0.0, transform[16];
    int mirrored = -1;
    std::vector<int> map(t.size());
    ASSERT_EQ(getAlignRotx3(r.get(), 0, &score, nullptr, nullptr, transform, map.data(), nullptr, &mirrored),
              0);
    EXPECT_NEAR(score, 1.0, 1e-6);
    // The map is read in the order of the record's centres, and entry gives the centre of the
    // molecule each was made from. Comparing groups shows that each centre found itself and not a
    // neighbour of the same type.
    for (int i = 0; i < r->nCentres; ++i) {
        const PharmCentre& c = r->centres[static_cast<size_t>(i)];
        EXPECT_EQ(map[static_cast<size_t>(i)], own.centres[static_cast<size_t>(c.entry)].group) << i;
    }
    // The match transform holds its translation in the last row, while applyRotx wants it at the
    // end of each row, hence the conversion.
    const AlignTransform move = pointTransformOf(transform);
    for (const CfdCentre& c : own.centres) {
        double moved[3], expected[3];
        applyRotx(move.data(), &c.x, moved);
        moveRigidly(&c.x, expected);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k], expected[k], 1e-6);
    }

    // Its mirror image reaches 1 only on the mirror pass.
    std::vector<CfdCentre> image = own.centres;
    // Negating one coordinate keeps all distances between centres but reverses the handedness, so
    // distance checks alone cannot tell the image from the original.
    for (CfdCentre& c : image) c.x = -c.x;
    RecordPtr plain = makeRecord(t);
    ASSERT_EQ(getCfdMatches(plain.get(), n, image.data(), 4, 0, 0, &count, nullptr), 0);
    // Without the mirror pass, finding nothing is as acceptable as finding a poorer match; what
    // must not appear is a score of 1.
    if (count > 0) {
        ASSERT_EQ(getAlignRotx3(plain.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_LT(score, 1.0 - 1e-3);
    }
    // The same record again, now with the mirror pass switched on by the 1 before the count.
    ASSERT_EQ(getCfdMatches(plain.get(), n, image.data(), 4, 0, 1, &count, nullptr), 0);
    ASSERT_GE(count, 1);
    ASSERT_EQ(getAlignRotx3(plain.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, nullptr, &mirrored),
              0);
    EXPECT_NEAR(score, 1.0, 1e-6);
    EXPECT_EQ(mirrored, 1);

    // An excluded volume on a candidate centre counts one clash.
    std::vector<CfdCentre> withVolume = t;
    // A copy of the first template centre, so the volume lies where the matched candidate centre
    // ends up.
    CfdCentre volume = t[0];
    volume.type = kCfdExcluded;
    volume.radius = 0.1;
    withVolume.push_back(volume);
    RecordPtr excluded = makeRecord(withVolume);
    ASSERT_EQ(getCfdMatches(excluded.get(), n, own.centres.data(), 4, 0, 0, &count, nullptr), 0);
    ASSERT_GE(count, 1);
    // Starts at -1, a value no overlap has, so an output left unwritten would fail the check
    // below.
    double overlap = -1.0;
    ASSERT_EQ(getAlignRotx3(excluded.get(), 0, &score, nullptr, nullptr, nullptr, nullptr, &overlap, nullptr),
              0);
    EXPECT_EQ(overlap, 1.0);
}

}  // namespace
