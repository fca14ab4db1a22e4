// Tests of the van der Waals radii and the per-user settings file behind their overrides.
#include "runtime/vdw_radii.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/user_settings.h"

namespace {

// Checks how a settings file in the user's configuration folder overrides the built-in radii, and
// how keys and values in that file are found. The tests share one fixture under two alias names;
// it points the environment at a fresh temporary folder before each test and restores it
// afterwards. A test writes its file first, then reads it through the radius table or directly
// through the settings calls. The environment belongs to the whole process, so these tests must
// not run at the same time in threads of one process.
constexpr double kUntouched = -99.0;  // entries past the count must keep it
constexpr const char* kKeySection = "[Software\\Tessellarion\\Quorvel `02\\VDWRadii]\n";

// Points XDG_CONFIG_HOME (and HOME) at a fresh folder for one test and puts them back after it.
class SettingsFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zq_settings_XXXXXX";
        // mkdtemp writes the final name into the array itself, so the pattern must be writable and
        // is copied to folder_ only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* old = std::getenv(name);
            // The old value is copied because the setenv calls below may invalidate the pointer
            // from getenv. The flag tells an unset variable from an empty one, so TearDown can
            // unset it again.
            saved_.push_back({name, old != nullptr, old ? old : ""});
        }
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        setenv("HOME", (folder_ + "/home").c_str(), 1);
    }

    void TearDown() override {
        for (const Saved& s : saved_) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    void writeSettings(const std::string& text, const std::string& configFolder = "") {
        const std::string dir = (configFolder.empty() ? folder_ : configFolder) + "/Tessellarion";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the test reads it. Opening truncates, so a second call replaces the earlier settings.
        std::ofstream(dir + "/registry.ini") << text;
    }

    std::vector<double> radii(int count, int* status) {
        // 210 entries leave room past the largest count used here, 200, so the tests can see which
        // entries were not written.
        std::vector<double> r(210, kUntouched);
        *status = getRegVdwRadii(r.data(), &count);
        return r;
    }

    std::string folder_;

  private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

using VdwRadii = SettingsFolder;
using UserSettings = SettingsFolder;

TEST_F(VdwRadii, DefaultsWithoutKey) {
    int status = -1;
    std::vector<double> r = radii(200, &status);
    EXPECT_EQ(status, kSettingsNotFound);
    EXPECT_EQ(r[0], 0.5);
    EXPECT_EQ(r[1], 1.2);
    EXPECT_EQ(r[6], 1.92);
    EXPECT_EQ(r[55], 2.0331);
    EXPECT_EQ(r[103], 1.4562);
    // The table ends at entry 103: a count of 200 writes no further, and the rest keeps its
    // marker.
    EXPECT_EQ(r[104], kUntouched);

    // A file without the key changes nothing either.
    writeSettings("[Software\\Tessellarion\\Other\\VDWRadii]\nCarbon=1.7\n");
    r = radii(200, &status);
    EXPECT_EQ(status, kSettingsNotFound);
    EXPECT_EQ(r[6], 1.92);
}

TEST_F(VdwRadii, UserValuesReplaceTheirElementOnly) {
    writeSettings(std::string("; user radii\n") + kKeySection +
                  "Carbon=1.7\n"
                  "aluminum = 1.1\n"
                  "Cesium=2.5\n"
                  "Lawrencium=1.25\n"
                  "Dummy=0.75\n"
                  "Sulphur=9\n"     // not the spelling looked for
                  "Nitrogen=abc\n"  // malformed values keep the built-in radius
                  "Oxygen=1.7x\n"
                  "Fluorine=\n"
                  "Neon=nan\n"
                  "Hydrogen=1.0\n"
                  "Hydrogen=1.1\n");  // the last value wins
    int status = -1;
    // Entries 0 to 103 are asked for, so Dummy at 0 and Lawrencium at 103 are both within the
    // count.
    const std::vector<double> r = radii(104, &status);
    EXPECT_EQ(status, kSettingsOk);
    const struct {
        int z;
        double radius;
    } kExpected[] = {{0, 0.75},    {1, 1.1},  {6, 1.7},     {7, 1.55}, {8, 1.52},   {9, 1.5138},
                     {10, 1.4598}, {13, 1.1}, {16, 1.8153}, {55, 2.5}, {103, 1.25}, {5, 2.0}};
    for (const auto& e : kExpected) EXPECT_EQ(r[e.z], e.radius) << vdwRadiusName(e.z);
    EXPECT_EQ(r[104], kUntouched);
}

TEST_F(VdwRadii, CountLimitsTheEntries) {
    writeSettings(std::string(kKeySection) + "Helium=1.5\nLithium=1.0\n");
    for (int count : {3, 0, -5}) {
        int status = -1;
        const std::vector<double> r = radii(count, &status);
        EXPECT_EQ(status, kSettingsOk);
        for (int i = 0; i < 5; ++i) {
            // With count 3, entries 0 to 2 become 0.5, 1.2 and the user's 1.5, while Lithium at 3
            // stays untouched despite its line in the file. With 0 or -5 every index is at or past
            // the count, so nothing is written, yet the status is still ok.
            const double expected = i >= count ? kUntouched : i == 2 ? 1.5 : i == 0 ? 0.5 : 1.2;
            EXPECT_EQ(r[i], expected) << "count " << count << " entry " << i;
        }
    }
    EXPECT_EQ(getRegVdwRadii(nullptr, nullptr), kSettingsOk);
}

TEST_F(UserSettings, KeyPathsAndValues) {
    // Key lines match in any case, with either slash, a doubled separator or one at the end. The
    // first and last key lines therefore name the same key, and its values are gathered from both
    // sections. A value before the first key line belongs to no key.
    writeSettings(
        "# comment\n"
        "stray=1\n"
        "[software/tessellarion/QUORVEL `02/vdwradii/]\r\n"
        "  Name One  =  a value  \r\n"
        "noEquals\n"
        "[Software\\Tessellarion\\Quorvel `02\\Other]\n"
        "Name One=other\n"
        "[Software\\\\Tessellarion\\Quorvel `02\\VDWRadii]\n"
        "Number=-2.5e-1\n");
    struct Case {
        const char* key;
        const char* name;
        int status;
        const char* value;
    };
    const Case kCases[] = {
        {"Software\\Tessellarion\\Quorvel `02\\VDWRadii", "name one", kSettingsOk, "a value"},
        {"Software/Tessellarion/Quorvel `02/VDWRadii", "Number", kSettingsOk, "-2.5e-1"},
        {"Software\\Tessellarion\\Quorvel `02\\Other", "Name One", kSettingsOk, "other"},
        {"Software\\Tessellarion\\Quorvel `02\\VDWRadii", "stray", kSettingsNotFound, "unchanged"},
        {"Software\\Tessellarion\\Quorvel `02\\VDWRadii", "noEquals", kSettingsNotFound, "unchanged"},
        {"Software\\Tessellarion\\Quorvel `02\\Missing", "Name One", kSettingsNotFound, "unchanged"},
        {"Software\\Tessellarion", "Name One", kSettingsNotFound, "unchanged"},  // key found, no value
        {"", "Name One", kSettingsNotFound, "unchanged"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.name);
        // Preset so that a failed lookup can be seen to leave the caller's string alone.
        std::string value = "unchanged";
        EXPECT_EQ(readUserSetting(c.key, c.name, &value), c.status);
        EXPECT_EQ(value, c.value);
    }

    UserSettingsKey key;
    // No line in the file names this key; it exists only as the parent of others.
    EXPECT_EQ(key.open("Software\\Tessellarion"), kSettingsOk);  // a key with keys below it
    EXPECT_EQ(key.open("Software\\Tessellarion\\Quorvel `02\\VDWRadii"), kSettingsOk);
    double number = 0.0;
    EXPECT_EQ(key.readReal("number", &number), kSettingsOk);
    EXPECT_EQ(number, -0.25);
    // The value exists but is not a number: that counts as not found, and the earlier result
    // stays.
    EXPECT_EQ(key.readReal("Name One", &number), kSettingsNotFound);
    EXPECT_EQ(number, -0.25);
    // The same object is opened again after a success; a failed open must drop the earlier key's
    // values.
    EXPECT_EQ(key.open("Software\\Tessellarion\\Quorvel `02\\Missing"), kSettingsNotFound);
    EXPECT_EQ(key.read("Name One", nullptr), kSettingsNotFound);  // nothing left from the last key
}

TEST_F(UserSettings, FileLocation) {
    EXPECT_EQ(userSettingsFile(), folder_ + "/Tessellarion/registry.ini");
    // Without XDG_CONFIG_HOME the file lives under ~/.config.
    for (bool empty : {true, false}) {
        if (empty)
            setenv("XDG_CONFIG_HOME", "", 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(userSettingsFile(), folder_ + "/home/.config/Tessellarion/registry.ini");
    }
    // The last pass of the loop left XDG_CONFIG_HOME unset, so the lookup must go through HOME to
    // the file written here.
    writeSettings(std::string(kKeySection) + "Carbon=1.6\n", folder_ + "/home/.config");
    std::string value;
    EXPECT_EQ(readUserSetting("Software/Tessellarion/Quorvel `02/VDWRadii", "Carbon", &value), kSettingsOk);
    EXPECT_EQ(value, "1.6");
}

}  // namespace
