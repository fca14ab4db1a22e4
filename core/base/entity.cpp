// Entities of a molecule.
#include "core/base/entity.h"

#include <algorithm>

// Implements the child list of entities, the open valences of atoms and the byte holder CBinary.
// Removing a child only drops the pointer, since entities do not own their children. Both open
// valence methods skip deleted links, so indices 0 to GetOpenValence() - 1 are valid.
void CEntity::RemoveChild(CEntity* child) {
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

int CCenter::GetOpenValence() const {
    int n = 0;
    for (size_t i = 0; i < NumberOfChildren(); ++i)
        if (GetChild(i)->GetKind() == kKindLink && !GetChild(i)->IsDeleted()) ++n;
    return n;
}

CLink* CCenter::GetOpenValenceLink(int i) const {
    int n = 0;
    for (size_t c = 0; c < NumberOfChildren(); ++c) {
        CEntity* e = GetChild(c);
        // n counts live links only; an index past the last one ends in null.
        if (e->GetKind() == kKindLink && !e->IsDeleted() && n++ == i) return static_cast<CLink*>(e);
    }
    return nullptr;
}

void CBinary::AttachData(const unsigned char* bytes, size_t size, const std::string& mime) {
    owned_.clear();
    // Only the pointer is kept: the caller's bytes must stay alive until DetachData, SetData or
    // another AttachData.
    borrowed_ = bytes;
    borrowedSize_ = bytes ? size : 0;
    mime_ = mime;
}

void CBinary::SetData(std::vector<unsigned char> bytes, const std::string& mime) {
    borrowed_ = nullptr;
    borrowedSize_ = 0;
    owned_ = std::move(bytes);
    mime_ = mime;
}

void CBinary::DetachData() {
    borrowed_ = nullptr;
    borrowedSize_ = 0;
    owned_.clear();
}
