// GUI test helpers: the Xvfb screen size and comparison of a grabbed frame with a stored reference PNG.
#pragma once

#include <QImage>
#include <QSize>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace zq::guitest {

// The screen size the test run asked Xvfb for (ZQ_SCREEN, "WxH"); empty when not run by CTest.
QSize requestedScreenSize();
// The primary screen's size as Qt sees it.
QSize screenSize();

struct ImageTolerance {
    int channel = 0;        // largest difference of one channel that still counts as equal
    double share = 0.0;     // share of pixels that may differ beyond it
};

// Compares with the reference PNG (RGB; alpha is ignored). On failure the actual frame and a difference
// image (differing pixels red over a dimmed reference) are written beside the reference as
// <name>.actual.png and <name>.diff.png. With ZQ_UPDATE_IMAGES=1 the reference is written instead and the
// comparison passes.
::testing::AssertionResult matchesReferenceImage(const QImage& actual, const std::string& referencePath,
                                                 const ImageTolerance& tolerance = {});

// Icons as a person tells them apart: each one drawn (at least a tenth of its pixels not transparent) and every
// two of the same size differing (a channel, alpha included, by more than 32) in at least `share` of pixels.
::testing::AssertionResult distinctPictures(const std::vector<std::pair<std::string, QImage>>& pictures,
                                            double share);

}  // namespace zq::guitest
