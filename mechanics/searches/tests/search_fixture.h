// The fixture of the search tests: printed text captured, and the conformer folders a search leaves written
// into a temporary job folder rather than the working folder.
#pragma once

#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

class SearchOutputTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        capturedText().clear();
        capturing() = true;
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());
    }
    void TearDown() override {
        capturing() = false;
        resetJobSettings();
    }
    zq::test::TempDir dir_{"zq_search"};
};
