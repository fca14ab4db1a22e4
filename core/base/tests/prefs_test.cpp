// The preference store: round trips, unknown keys, neighbours left alone, damaged stores; packed colours.
#include "core/base/prefs.h"

#include <gtest/gtest.h>

#include "testsupport/test_support.h"

namespace {

// Points XDG_CONFIG_HOME at a fresh folder for one test.
class PrefsStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = getenv("XDG_CONFIG_HOME")) saved_ = old, hadOld_ = true;
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld_) setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    std::string folder() const { return dir_ / "Tessellarion"; }
    std::string store() const { return folder() + "/QuorvelModel-core.ini"; }

    zq::test::TempDir dir_{"zq_core_prefs"};
    std::string saved_;
    bool hadOld_ = false;
};

// A value unlike the default for every member, by its type.
void changeEveryMember(CMiscPrefs& p) {
    int n = 0;
    for (CPref* m : p.Members()) {
        ++n;
        if (auto* u = dynamic_cast<CUInt32Pref*>(m)) *u = 1000u + n;
        else if (auto* u64 = dynamic_cast<CUInt64Pref*>(m)) *u64 = 0x0002000000000000ull + n;
        else if (auto* d = dynamic_cast<CDoublePref*>(m)) *d = 0.1 * n + 1e-13;
        else if (auto* s = dynamic_cast<CStringPref*>(m)) *s = Format("val %d = \\ |x\ny", n);
        else ADD_FAILURE() << m->GetKey();
    }
}

TEST_F(PrefsStore, StorePathIsOursUnderXdgConfigHome) {
    EXPECT_EQ(GetResourceStorePath(), store());
}

TEST_F(PrefsStore, RedIsStoredPackedAndUnpacksToOneZeroZeroOne) {
    CColorPrefs colors;
    colors[CColorPrefs::kBackground].SetColor(PackColor(255, 0, 0));
    CMsgStack msgs;
    ASSERT_TRUE(colors.PutToResourceStore(&msgs));
    EXPECT_NE(zq::test::readFile(store()).find("\nBackground=0xFF0000FF\n"), std::string::npos);
    CColorPrefs read;
    ASSERT_TRUE(read.GetFromResourceStore("QuorvelModel v2", &msgs));
    float rgba[4];
    UnpackColor(read[CColorPrefs::kBackground].GetColor(), rgba);
    EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{1, 0, 0, 1}));
}

TEST_F(PrefsStore, EveryMemberAndColourWrittenAndReadBack) {
    CMiscPrefs written;
    changeEveryMember(written);
    CColorPrefs colors;
    for (size_t i = 0; i < colors.GetSize(); ++i) colors[i].SetColor(static_cast<uint32_t>(0x01020304u * (i + 1)));
    CMsgStack msgs;
    ASSERT_TRUE(written.PutToResourceStore(&msgs));
    ASSERT_TRUE(colors.PutToResourceStore(&msgs));

    CMiscPrefs read;
    CColorPrefs readColors;
    ASSERT_TRUE(readColors.GetFromResourceStore("QuorvelModel v2", &msgs));
    ASSERT_TRUE(read.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1, &msgs));
    EXPECT_EQ(msgs.GetSize(), 0u);
    ASSERT_EQ(read.Members().size(), written.Members().size());
    for (size_t i = 0; i < read.Members().size(); ++i)
        EXPECT_EQ(read.Members()[i]->ToText(), written.Members()[i]->ToText()) << read.Members()[i]->GetKey();
    EXPECT_EQ(read.StereoSeparation.GetValue(), written.StereoSeparation.GetValue());  // bit for bit
    for (size_t i = 0; i < colors.GetSize(); ++i) EXPECT_EQ(readColors[i].GetColor(), colors[i].GetColor()) << i;
    EXPECT_EQ(read.GetProductName(), "QuorvelModel v2");
}

TEST_F(PrefsStore, UnknownKeysSurviveAndNeighboursStayByteIdentical) {
    zq::test::TempDir unused;
    ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
    const std::string conf = "[General]\nMainWindowSize=@Size(800 600)\n";
    const std::string registry = "[Software\\Tessellarion\\Quorvel `02\\VDWRadii]\nCarbon = 1.7\n";
    zq::test::writeFile(folder() + "/QuorvelModel v2.conf", conf);
    zq::test::writeFile(folder() + "/registry.ini", registry);
    zq::test::writeFile(store(), "# QuorvelModel core preferences 1\n[misc]\nFutureKey=keep me\nToolbarSize=2\n"
                                 "[other]\nx=1\n# end\n");
    CMiscPrefs p;
    CMsgStack msgs;
    ASSERT_TRUE(p.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1, &msgs));
    EXPECT_EQ(p.ToolbarSize, 2u);
    p.TestMode = 1;
    ASSERT_TRUE(p.PutToResourceStore(&msgs));
    ASSERT_TRUE(CColorPrefs().PutToResourceStore(&msgs));
    const std::string text = zq::test::readFile(store());
    EXPECT_NE(text.find("FutureKey=keep me\n"), std::string::npos);
    EXPECT_NE(text.find("[other]\nx=1\n"), std::string::npos);
    EXPECT_NE(text.find("TestMode=1\n"), std::string::npos);
    EXPECT_EQ(zq::test::readFile(folder() + "/QuorvelModel v2.conf"), conf);
    EXPECT_EQ(zq::test::readFile(folder() + "/registry.ini"), registry);
}

// The protein address may carry a user name and password: the store is the user's alone, also when an
// earlier one was readable by all.
TEST_F(PrefsStore, TheStoreIsReadableByItsUserAlone) {
    ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
    zq::test::writeFile(store(), "# QuorvelModel core preferences 1\n[misc]\nToolbarSize=2\n# end\n");
    ASSERT_EQ(chmod(store().c_str(), 0644), 0);
    CMiscPrefs p;
    p.ProteinUrlTemplate = "https://reader:s3cret@pdb.example.org/%s.pdb";
    CMsgStack msgs;
    ASSERT_TRUE(p.PutToResourceStore(&msgs));
    struct stat info {};
    ASSERT_EQ(stat(store().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_TRUE(CColorPrefs().PutToResourceStore(&msgs));
    ASSERT_EQ(stat(store().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(PrefsStore, DamagedStoresGiveDefaultsAndOneMessage) {
    CMiscPrefs good;
    changeEveryMember(good);
    CMsgStack none;
    ASSERT_TRUE(good.PutToResourceStore(&none));
    const std::string whole = zq::test::readFile(store());
    std::string binary(300, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const struct {
        const char* what;
        std::string bytes;
        bool colorsRead;  // a bad value in [misc] leaves the colours' section usable
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), false},
        {"binary", binary, false},
        {"bad value", "# QuorvelModel core preferences 1\n[misc]\nToolbarSize=99999999999\n# end\n", true},
        {"line outside a section", "# QuorvelModel core preferences 1\nToolbarSize=1\n# end\n", false},
        // Well formed but past the megabyte a store may have.
        {"too large", "# QuorvelModel core preferences 1\n" + std::string(size_t{1} << 20, '\n') + "# end\n", false},
        {"header only, truncated", "# QuorvelModel core preferences 1\n", false},
    };
    for (const auto& c : cases) {
        zq::test::writeFile(store(), c.bytes);
        CMiscPrefs p;
        p.TestMode = 5;  // a value read earlier is dropped for the default
        CMsgStack msgs;
        EXPECT_FALSE(p.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1, &msgs)) << c.what;
        EXPECT_EQ(msgs.GetSize(), 1u) << c.what;
        CMiscPrefs defaults;
        for (size_t i = 0; i < p.Members().size(); ++i)
            EXPECT_EQ(p.Members()[i]->ToText(), defaults.Members()[i]->ToText()) << c.what << " " << p.Members()[i]->GetKey();
        // The colours read the same store: the damage is reported once, not again.
        CColorPrefs colors;
        EXPECT_EQ(colors.GetFromResourceStore("QuorvelModel v2", &msgs), c.colorsRead) << c.what;
        EXPECT_EQ(msgs.GetSize(), 1u) << c.what;
    }
    // A write over a damaged store sets the old bytes aside and leaves a whole store.
    CMiscPrefs p;
    ASSERT_TRUE(p.PutToResourceStore(&none));
    EXPECT_TRUE(CMiscPrefs().GetFromResourceStore("p", "p", 1, &none));
    EXPECT_EQ(zq::test::readFile(store() + ".damaged"), "# QuorvelModel core preferences 1\n");
    EXPECT_EQ(none.GetSize(), 0u);
}

TEST_F(PrefsStore, FailedWriteLeavesTheOldStoreAndGivesOneMessage) {
    // A store that cannot be replaced (here a folder in its place, which even root cannot rename over).
    ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(store().c_str(), 0700), 0);
    zq::test::writeFile(store() + "/inside", "x");
    CMiscPrefs p;
    CMsgStack msgs;
    EXPECT_FALSE(p.PutToResourceStore(&msgs));
    EXPECT_EQ(msgs.GetSize(), 1u);
    EXPECT_EQ(zq::test::readFile(store() + "/inside"), "x");
    std::vector<std::string> names;
    ASSERT_TRUE(CUtf8::ReadDirectory(folder(), names));
    EXPECT_EQ(names, std::vector<std::string>{"QuorvelModel-core.ini"});  // no temporary left behind
}

// A program that read the store and quits writes what it changed; a value edited in the file meanwhile (the
// protein address, which no dialog offers) stays, and a value this run changed wins over the file's.
TEST_F(PrefsStore, AnEditOfTheFileMeanwhileSurvivesTheWriteAtExit) {
    ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
    zq::test::writeFile(store(), "# QuorvelModel core preferences 1\n[misc]\nToolbarSize=2\nTestMode=0\n"
                                 "[colors]\nBackground=0x000000FF\n# end\n");
    CMiscPrefs p;
    CColorPrefs colors;
    CMsgStack msgs;
    ASSERT_TRUE(p.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1, &msgs));
    ASSERT_TRUE(colors.GetFromResourceStore("QuorvelModel v2", &msgs));
    p.ToolbarSize = 1;  // changed by this run
    colors[CColorPrefs::kPreviewBackground].SetColor(PackColor(0, 0, 255));
    zq::test::writeFile(store(), "# QuorvelModel core preferences 1\n[misc]\nToolbarSize=3\nTestMode=0\n"
                                 "ProteinUrlTemplate=https://mirror.example.org/%s.pdb\n"
                                 "[colors]\nBackground=0xFF0000FF\n# end\n");
    ASSERT_TRUE(p.PutToResourceStore(&msgs));
    ASSERT_TRUE(colors.PutToResourceStore(&msgs));
    EXPECT_EQ(msgs.GetSize(), 0u);
    CMiscPrefs read;
    CColorPrefs readColors;
    ASSERT_TRUE(read.GetFromResourceStore("QuorvelModel v2", "QuorvelModel v2", 1, &msgs));
    ASSERT_TRUE(readColors.GetFromResourceStore("QuorvelModel v2", &msgs));
    EXPECT_EQ(read.ProteinUrlTemplate.GetValue(), "https://mirror.example.org/%s.pdb");
    EXPECT_EQ(read.ToolbarSize, 1u);
    EXPECT_EQ(readColors[CColorPrefs::kBackground].GetColor(), PackColor(255, 0, 0));
    EXPECT_EQ(readColors[CColorPrefs::kPreviewBackground].GetColor(), PackColor(0, 0, 255));
    // Every member is in the store again, and a second write of unchanged values keeps a later edit too.
    for (const CPref* m : read.Members())
        EXPECT_NE(zq::test::readFile(store()).find("\n" + m->GetKey() + "="), std::string::npos) << m->GetKey();
    const std::string before = zq::test::readFile(store());
    std::string edited = before;
    edited.replace(edited.find("TestMode=0"), 10, "TestMode=7");
    zq::test::writeFile(store(), edited);
    ASSERT_TRUE(p.PutToResourceStore(&msgs));
    EXPECT_EQ(zq::test::readFile(store()), edited);
}

// A chained assignment of two preferences sets both values and leaves each its own key: a copied key wrote
// one value under the other's name and left the first unwritten.
TEST_F(PrefsStore, AChainedAssignmentKeepsEachKey) {
    CMiscPrefs p;
    p.folderDocumentsPref = 1;
    p.folderDocumentsPref = p.folderDocumentsDefaultPref = 0;
    EXPECT_EQ(p.folderDocumentsPref.GetKey(), "folderDocumentsPref");
    EXPECT_EQ(p.folderDocumentsPref, 0u);
    p.StereoSeparation = 2.5;
    CDoublePref copy = p.StereoSeparation;
    EXPECT_EQ(copy.GetKey(), "StereoSeparation");
    EXPECT_EQ(copy.GetValue(), 2.5);
    CMsgStack msgs;
    ASSERT_TRUE(p.PutToResourceStore(&msgs));
    const std::string text = zq::test::readFile(store());
    EXPECT_NE(text.find("\nfolderDocumentsPref=0\n"), std::string::npos);
    EXPECT_EQ(text.find("folderDocumentsDefaultPref="), text.rfind("folderDocumentsDefaultPref="));  // once
}

TEST(CoreColors, PackingAndTheFixedEntries) {
    EXPECT_EQ(PackColor(255, 0, 0), 0xFF0000FFu);
    float rgba[4];
    UnpackColor(0xFF0000FFu, rgba);
    EXPECT_EQ(rgba[0], 1.0f);
    EXPECT_EQ(rgba[1], 0.0f);
    EXPECT_EQ(rgba[2], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);
    UnpackColor(PackColor(51, 102, 204, 0), rgba);
    EXPECT_FLOAT_EQ(rgba[0], 0.2f);
    EXPECT_FLOAT_EQ(rgba[1], 0.4f);
    EXPECT_FLOAT_EQ(rgba[2], 0.8f);
    EXPECT_EQ(rgba[3], 0.0f);

    CColorPrefs c;
    EXPECT_EQ(c.GetSize(), 113u + 119u);
    EXPECT_EQ(c[CColorPrefs::kBackground].GetName(), "Background");
    EXPECT_EQ(c[CColorPrefs::kPreviewBackground].GetName(), "Preview Background");
    EXPECT_EQ(c[CColorPrefs::kResidues].GetName(), "ALA");
    // Secondary structure by the residues' code: 0 coil, 1 helix, 2 sheet, 3 turn.
    EXPECT_EQ(c[CColorPrefs::kSecondaryStructure].GetName(), "Coil");
    EXPECT_EQ(c[CColorPrefs::kSecondaryStructure + 1].GetName(), "Helix");
    EXPECT_EQ(c[CColorPrefs::kSecondaryStructure + 3].GetName(), "Turn");
    EXPECT_EQ(c[CColorPrefs::kGroups].GetName(), "Group 1");
    EXPECT_EQ(c[CColorPrefs::kHighGroups].GetName(), "Chain 1");
    EXPECT_EQ(c[CColorPrefs::kElements + 6].GetSymbol(), "C");
    EXPECT_EQ(c[CColorPrefs::kElements + 8].GetColor(), PackColor(255, 13, 13));
    EXPECT_EQ(c[CColorPrefs::kElements + 118].GetSymbol(), "Og");
    EXPECT_EQ(c.GetColor(c.GetSize()), nullptr);
    // Keys of the store: every name is distinct.
    for (size_t i = 0; i < c.GetSize(); ++i)
        for (size_t j = i + 1; j < c.GetSize(); ++j) ASSERT_NE(c[i].GetName(), c[j].GetName()) << i << " " << j;
}

}  // namespace

namespace {

// Contrast against the background, on the ratios the web's accessibility guidelines publish for sRGB colours
// (black on white 21, red on white 4.0, mid-grey #777 on white 4.48); a colour that stands out keeps itself.
TEST(CoreColors, ChartColoursContrastWithTheirBackground) {
    constexpr double kPublishedDigits = 0.01;  // the published ratios are given to two decimals
    const uint32_t white = PackColor(255, 255, 255), black = PackColor(0, 0, 0);
    EXPECT_NEAR(ContrastRatio(black, white), 21.0, kPublishedDigits);
    EXPECT_NEAR(ContrastRatio(PackColor(255, 0, 0), white), 4.0, kPublishedDigits);
    EXPECT_NEAR(ContrastRatio(PackColor(0x77, 0x77, 0x77), white), 4.48, kPublishedDigits);
    EXPECT_EQ(ContrastRatio(white, white), 1.0);

    struct Case {
        const char* name;
        uint32_t colour, background;
        double ratio;
        bool kept;
    };
    const Case kCases[] = {
        {"white text on the default black view", white, black, kTextContrast, true},
        {"white axis on a white view", white, white, kLineContrast, false},
        {"white text on a white view", white, white, kTextContrast, false},
        {"yellow sheet marker on white", PackColor(255, 200, 0), white, kLineContrast, false},
        {"red curve on white", PackColor(255, 0, 0), white, kLineContrast, true},
        {"blue turn marker on black", PackColor(96, 128, 255), black, kLineContrast, true},
        {"black on a dark grey view", black, PackColor(40, 40, 40), kLineContrast, false},
        {"grey on mid-grey", PackColor(128, 128, 128), PackColor(119, 119, 119), kLineContrast, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint32_t got = ContrastingColor((c.colour & 0xFFFFFFu) | 0x80000000u, c.background, c.ratio);
        EXPECT_EQ(got >> 24, 0x80u);  // alpha kept
        EXPECT_GE(ContrastRatio(got, c.background), c.ratio);
        if (c.kept) {
            EXPECT_EQ(got & 0xFFFFFFu, c.colour & 0xFFFFFFu);
        } else {
            // Moved no farther than needed: one step back towards the colour falls short.
            EXPECT_NE(got & 0xFFFFFFu, c.colour & 0xFFFFFFu);
            EXPECT_LT(ContrastRatio(got, c.background), c.ratio + 0.1);
        }
    }
    // On mid-grey no colour reaches small text's ratio: black, the farthest, stands in.
    EXPECT_EQ(ContrastingColor(PackColor(128, 128, 128), PackColor(119, 119, 119), kTextContrast), PackColor(0, 0, 0));
    // Yellow keeps its hue: red still above green, both above blue.
    const uint32_t gold = ContrastingColor(PackColor(255, 200, 0), white, kLineContrast);
    EXPECT_GT(gold & 0xFF, gold >> 8 & 0xFF);
    EXPECT_GT(gold >> 8 & 0xFF, gold >> 16 & 0xFF);
}

}  // namespace
