// The output keywords' test facility SPIN_AND_WATCH: the spin it starts and the status its result gives.
#include <gtest/gtest.h>

#include <cstdint>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/tests/monitor_spin_fixture.h"
#include "mechanics/molecule_io/keyword_parser.h"

namespace {

using zq::molecule_io::parseMmKeywords;

using namespace zq::test::spin;

TEST_F(MonitorSpin, KeywordStartsTheSpin) {
    struct Case {
        const char* text;
        const char* content;
        int status;
        bool optimise;
    };
    const Case kCases[] = {
        {"SPIN_AND_WATCH OPT", "0 1\n", 0, true},
        {"SPIN_AND_WATCH=-1 OPT", "2 1\n", 4, true},  // the result fails the string at its end
        {"SPIN_AND_WATCH=abc OPT", nullptr, 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        if (c.content) writeWatchFile(c.content);
        MmMolecule mol;
        initMmDefaults(&mol);
        int32_t cycles = 0;
        EXPECT_EQ(parseMmKeywords(c.text, &mol, &cycles, nullptr, nullptr, nullptr), c.status);
        EXPECT_EQ((mol.flags & kMmOptimise) != 0, c.optimise);
    }
}

}  // namespace
