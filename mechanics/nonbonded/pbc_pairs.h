// Periodic-image pair lists: the least the molecule needs until the non-bonded code is built.
#pragma once

#include <cstdint>
#include <memory>

#include "mechanics/molecule/mm_services.h"

// One node of a doubly linked list of periodic-image atom pairs. Each node owns the rest of the list;
// freePbcPairList takes the nodes apart one by one, so long lists never recurse.
struct PbcPairNode {
    int32_t atomA = 0, atomB = 0;  // 0-based
    int32_t image[3] = {0, 0, 0};  // box shifts along x, y, z
    std::unique_ptr<PbcPairNode> next;
    PbcPairNode* prev = nullptr;
};

// Puts a new pair at the head of the list; 0, or 12 when it cannot be had.
int pushPbcPair(PbcPairNode** head, int atomA, int atomB, const int32_t image[3]);
