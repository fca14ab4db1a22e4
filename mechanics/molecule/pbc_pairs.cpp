// Recorded atom pairs of the non-bonded drivers: pushing a node, releasing a list.
#include "mechanics/molecule/pbc_pairs.h"

#include <new>

namespace zq::molecule {

// The directions use separate bits, so they combine without loss: shifts 1, 0, -1 give 32 + 0 + 1
// = 33.
int32_t pbcImageBits(int sx, int sy, int sz) {
    auto axis = [](int s, int32_t plus, int32_t minus) { return s == 1 ? plus : s == -1 ? minus : 0; };
    return axis(sx, 32, 16) | axis(sy, 8, 4) | axis(sz, 2, 1);
}

PbcPairNode* pushPbcPairNode(PbcPairNode** head, int fragmentI, int fragmentJ, int atomI, int atomJ, int sx,
                             int sy, int sz, double weight) {
    if (!head) return nullptr;
    std::unique_ptr<PbcPairNode> node(new (std::nothrow) PbcPairNode);
    if (!node) return nullptr;
    node->fragmentI = fragmentI;
    node->fragmentJ = fragmentJ;
    node->atomI = atomI;
    node->atomJ = atomJ;
    node->imageBits = pbcImageBits(sx, sy, sz);
    node->pairWeight = weight;
    node->nodeIndex = *head ? (*head)->nodeIndex + 1 : 0;
    // The new node takes ownership of the old head here, while the caller's raw pointer still
    // names it for the back link; the caller's pointer moves on last.
    node->next.reset(*head);
    if (*head) (*head)->prev = node.get();
    *head = node.release();
    return *head;
}

void freePbcPairList(PbcPairNode** head) {
    if (!head) return;
    // Each move assignment detaches the rest of the list before the old node is deleted, so that
    // node dies with an empty next.
    std::unique_ptr<PbcPairNode> node(*head);
    *head = nullptr;
    while (node) node = std::move(node->next);
}

}  // namespace zq::molecule
