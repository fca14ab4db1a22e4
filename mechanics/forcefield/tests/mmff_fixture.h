// Test fixture of the MMFF94 tests: the shipped parameter file as the "MMFF94" key, messages captured on
// demand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mechanics/forcefield/mmff_params.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

class ShippedMmffTest : public ::testing::Test {
  public:
    static std::string& capturedText() {
        static std::string text;
        return text;
    }
    static bool& capturing() {
        static bool on = false;
        return on;
    }

  protected:
    static void SetUpTestSuite() {
        previous() = setOutputCB(collect);
        freeMmffStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    static void TearDownTestSuite() {
        freeMmffStatics();
        setProgramRoot("");
        setOutputCB(previous());
    }
    void SetUp() override {
        capturedText().clear();
        capturing() = false;
    }

  public:
    // Output callback: appends to capturedText() while capturing() is on.
    static int collect(const char* text) {
        if (capturing()) capturedText() += text;
        return 0;
    }

  private:
    static OutputCB& previous() {
        static OutputCB cb = nullptr;
        return cb;
    }
};
