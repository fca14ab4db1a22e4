// Tests of the periodic-image pair lists' release.
#include "mechanics/nonbonded/pbc_pairs.h"

#include <gtest/gtest.h>

namespace {

TEST(PbcPairList, FreeReleasesEveryNodeAndClearsTheHead) {
    PbcPairNode* head = nullptr;
    freePbcPairList(&head);  // an empty list is accepted
    EXPECT_EQ(head, nullptr);
    freePbcPairList(nullptr);

    // Long enough that a release by recursion would exhaust the stack.
    const int32_t image[3] = {1, 0, -1};
    constexpr int kNodes = 200000;
    for (int k = 0; k < kNodes; ++k) ASSERT_EQ(pushPbcPair(&head, k, k + 1, image), 0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->atomA, kNodes - 1);
    EXPECT_EQ(head->next->prev, head);
    EXPECT_EQ(head->image[2], -1);
    freePbcPairList(&head);  // the sanitizer reports any node left behind
    EXPECT_EQ(head, nullptr);
}

}  // namespace
