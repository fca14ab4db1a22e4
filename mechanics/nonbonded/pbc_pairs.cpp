// Making and releasing the periodic-image pair lists.
#include "mechanics/nonbonded/pbc_pairs.h"

#include <new>

// A null head returns 1; on failed allocation the list stays untouched.
int pushPbcPair(PbcPairNode** head, int atomA, int atomB, const int32_t image[3]) {
    if (!head) return 1;
    std::unique_ptr<PbcPairNode> node(new (std::nothrow) PbcPairNode);
    if (!node) return 12;
    node->atomA = atomA;
    node->atomB = atomB;
    if (image) {
        for (int k = 0; k < 3; ++k) node->image[k] = image[k];
    }
    // The new node now owns the old list, so *head must be null or a node from new that nothing
    // else owns.
    node->next.reset(*head);
    if (*head) (*head)->prev = node.get();
    *head = node.release();
    return 0;
}

void freePbcPairList(PbcPairNode** head) {
    if (!head) return;
    // In the loop, move assignment detaches next before deleting the old node, whose destructor
    // then has no successor to follow.
    std::unique_ptr<PbcPairNode> node(*head);
    *head = nullptr;
    while (node) node = std::move(node->next);
}
