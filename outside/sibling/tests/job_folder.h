// A job folder as the builder's analysis makes it, and the sibling programs run in it.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace zq::sibling::test {

struct JobFolder {
    zq::test::TempDir dir{"zq_sibling"};

    // "input" from a stored molecule input, and the "Graphics" sub-folder; each step's "input.cur" is "input"
    // with the step's keyword line.
    explicit JobFolder(const std::string& molecule) : molecule_(molecule) { setUp(); }
    // Writes those first files (again, when a file system was mounted over the folder).
    void setUp() {
        zq::test::writeFile(dir / "_quorvel", "");
        ::mkdir((dir / "Graphics").c_str(), 0755);
        zq::test::writeFile(dir / "input",
                            zq::test::readFile(std::string(ZQ_SIBLING_DATA) + "/" + molecule_ + ".in"));
    }
    std::string file(const std::string& name) const { return zq::test::readFile(dir / name); }

    // Starts a program of the build as the builder starts it; env words ("NAME=value") go first.
    zq::test::ChildProcess start(const std::string& program, const std::string& keywords,
                                 const std::vector<std::string>& env = {}) {
        const std::string input = file("input");
        zq::test::writeFile(dir / "input.cur", keywords + "\n" + input.substr(input.find('\n') + 1));
        std::vector<std::string> words = {"/usr/bin/env"};
        words.insert(words.end(), env.begin(), env.end());
        words.push_back(std::string(ZQ_BIN_FOLDER) + "/" + program);
        // The builder's start word: the folder with its blanks as stars, a backslash, the job's name.
        std::string folder = dir.path();
        std::replace(folder.begin(), folder.end(), ' ', '*');
        words.push_back("*PATH*" + folder + "\\?NAME?Model:Interactive Job");
        for (const char* w : {"-u", "-i", "input.cur", "-o", "output"}) words.push_back(w);
        return zq::test::spawnChild(words);
    }

    // Runs it to its end: the exit status.
    int run(const std::string& program, const std::string& keywords,
            const std::vector<std::string>& env = {}) {
        zq::test::ChildProcess child = start(program, keywords, env);
        return zq::test::finishChild(child);
    }

    // The reason line of "ret_code".
    std::string reason() const {
        const std::string text = file("ret_code");
        const size_t eol = text.find('\n');
        return eol == std::string::npos ? "" : text.substr(eol + 1, text.find('\n', eol + 1) - eol - 1);
    }

private:
    std::string molecule_;
};

// The value on the line after a section's tag.
inline double archiveEnergy(const std::string& archive) {
    const size_t at = archive.find("\nENERGY");
    if (at == std::string::npos) return 0.0;
    return std::strtod(archive.c_str() + archive.find('\n', at + 1) + 1, nullptr);
}

}  // namespace zq::sibling::test
