// Tests of the recorded-pair lists: node indices, image bits, links and release.
#include "mechanics/molecule/pbc_pairs.h"

#include <gtest/gtest.h>

namespace {

TEST(PbcPairList, ImageBitsOfTheShifts) {
    struct Case {
        int sx, sy, sz;
        int32_t bits;
    };
    const Case kCases[] = {{0, 0, 0, 0},    {1, 0, 0, 32}, {-1, 0, 0, 16}, {0, 1, 0, 8},
                           {0, -1, 0, 4},   {0, 0, 1, 2},  {0, 0, -1, 1},  {1, -1, 1, 38},
                           {-1, 1, -1, 25}, {2, -2, 7, 0}};  // anything but +1 and -1 is no shift
    for (const auto& c : kCases) EXPECT_EQ(pbcImageBits(c.sx, c.sy, c.sz), c.bits) << c.sx << c.sy << c.sz;
}

TEST(PbcPairList, PushLinksNewestFirstWithRunningIndex) {
    PbcPairNode* head = nullptr;
    EXPECT_EQ(pushPbcPairNode(nullptr, 0, 0, 1, 2, 0, 0, 0, 1.0), nullptr);

    PbcPairNode* first = pushPbcPairNode(&head, 3, 4, 10, 20, 1, 0, -1, 0.5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(head, first);
    EXPECT_EQ(first->nodeIndex, 0);
    EXPECT_EQ(first->imageBits, 33);
    EXPECT_EQ(first->prev, nullptr);
    EXPECT_EQ(first->next, nullptr);
    pushPbcPairNode(&head, 0, 0, 11, 21, 0, 0, 0, 1.0);
    PbcPairNode* third = pushPbcPairNode(&head, 5, 6, 12, 22, 0, -1, 0, 2.0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->nodeIndex, 2);  // the head holds count - 1
    EXPECT_EQ(head, third);
    EXPECT_EQ(third->next->nodeIndex, 1);
    EXPECT_EQ(third->next->prev, third);
    EXPECT_EQ(third->next->next.get(), first);
    EXPECT_EQ(first->prev, third->next.get());
    EXPECT_EQ(third->fragmentI, 5);
    EXPECT_EQ(third->fragmentJ, 6);
    EXPECT_EQ(third->atomI, 12);
    EXPECT_EQ(third->atomJ, 22);
    EXPECT_EQ(third->imageBits, 4);
    EXPECT_EQ(third->pairWeight, 2.0);
    freePbcPairList(&head);
    EXPECT_EQ(head, nullptr);

    // After a release the next list starts again at index 0.
    ASSERT_NE(pushPbcPairNode(&head, 0, 0, 1, 2, 0, 0, 0, 1.0), nullptr);
    EXPECT_EQ(head->nodeIndex, 0);
    freePbcPairList(&head);
}

TEST(PbcPairList, FreeReleasesEveryNodeAndClearsTheHead) {
    PbcPairNode* head = nullptr;
    freePbcPairList(&head);  // an empty list is accepted
    EXPECT_EQ(head, nullptr);
    freePbcPairList(nullptr);

    // Long enough that a release by recursion would exhaust the stack.
    constexpr int kNodes = 200000;
    for (int k = 0; k < kNodes; ++k)
        ASSERT_NE(pushPbcPairNode(&head, 0, 0, k, k + 1, 1, 0, -1, 1.0), nullptr);
    EXPECT_EQ(head->atomI, kNodes - 1);
    EXPECT_EQ(head->nodeIndex, kNodes - 1);
    freePbcPairList(&head);  // the sanitizer reports any node left behind
    EXPECT_EQ(head, nullptr);
}

}  // namespace
