// Recorded atom pairs of the non-bonded drivers (close contacts, hydrogen bonds) as doubly linked lists.
#pragma once

#include <cstdint>
#include <memory>


// One recorded pair. The head is the newest node; next leads to older nodes, prev to newer ones. Each node
// owns the older rest of the list, and freePbcPairList takes the nodes apart one by one, so long lists
// never recurse.
struct PbcPairNode {
    int32_t fragmentI = 0, fragmentJ = 0;  // fragments of the pair; 0 outside the fragment drivers
    int32_t atomI = 0, atomJ = 0;          // 0-based
    int32_t imageBits = 0;                 // shift of the second fragment: x+1 32, x-1 16, y 8/4, z 2/1
    double pairWeight = 0.0;
    std::unique_ptr<PbcPairNode> next;
    PbcPairNode* prev = nullptr;
    int32_t nodeIndex = 0;  // 0 for a list's first node, then the previous head's index + 1
};

namespace zq::molecule {

// Image bits of the shifts sx, sy, sz (each +1, -1, anything else no shift).
int32_t pbcImageBits(int sx, int sy, int sz);

// Links a new node in front of the list and makes it the head; returns it (its nodeIndex is the index).
// Null, with the list as it was, when head is null or the node cannot be allocated: the caller reports
// status 12.
PbcPairNode* pushPbcPairNode(PbcPairNode** head, int fragmentI, int fragmentJ, int atomI, int atomJ, int sx,
                             int sy, int sz, double weight);
// Frees every node of the list and sets the head to null; an empty list is accepted.
void freePbcPairList(PbcPairNode** head);

}  // namespace zq::molecule
