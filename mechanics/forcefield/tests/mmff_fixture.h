// Test fixture of the MMFF94 tests: the shipped parameter file as the "MMFF94" key, messages captured on
// demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mechanics/forcefield/mmff_params.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

class ShippedMmffTest : public ::testing::Test {
  public:
    // The suite's messages are dropped; capturing() = true keeps them in capturedText() from then on, and
    // capturing() = false drops them again.
    class CaptureSwitch {
      public:
        const CaptureSwitch& operator=(bool on) const {
            if (suiteCapture()) suiteCapture()->keep(on);
            return *this;
        }
        operator bool() const { return suiteCapture() && suiteCapture()->keeping(); }
    };
    static std::string& capturedText() { return zq::test::capturedOutput(); }
    static CaptureSwitch capturing() { return {}; }

  protected:
    static void SetUpTestSuite() {
        suiteCapture() = std::make_unique<zq::test::MessageCapture>(zq::test::MessageCapture::kDrop);
        zq::forcefield::freeMmffStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    static void TearDownTestSuite() {
        zq::forcefield::freeMmffStatics();
        setProgramRoot("");
        suiteCapture().reset();
    }
    void SetUp() override {
        capturedText().clear();
        capturing() = false;
    }

  private:
    static std::unique_ptr<zq::test::MessageCapture>& suiteCapture() {
        static std::unique_ptr<zq::test::MessageCapture> capture;
        return capture;
    }
};
