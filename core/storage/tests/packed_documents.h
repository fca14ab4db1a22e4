// The packed documents' tests: TMPDIR points at a folder of the test's own while it runs, so that the
// temporary folders unpacked documents leave can be counted; `dir_` holds the documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "testsupport/test_support.h"

namespace zq::test {

class PackedDocuments : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* t = std::getenv("TMPDIR");
        saved_ = t ? t : "";
        setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved_.c_str(), 1);
    }
    size_t TempEntries() const {
        std::vector<std::string> names;
        CUtf8::ReadDirectory(tmp_.path(), names);
        return names.size();
    }
    TempDir dir_{"zq_packed"};
    TempDir tmp_{"zq_packed_tmp"};
    std::string saved_;
};

}  // namespace zq::test
