// Pick records mapped back through the current context's name table.
#include "core/gl/pick.h"

#include "core/gl/gl_context.h"
#include "core/molecule.h"

namespace {

// Hit i of the buffer, bounds-checked: false when the buffer ends before it.
bool hitAt(const uint32_t* buffer, size_t words, int hits, int i, const uint32_t*& hit) {
    size_t at = 0;
    for (int k = 0; k < hits; ++k) {
        if (at + 3 > words) return false;
        const size_t len = 3 + size_t(buffer[at]);
        if (at + len > words) return false;
        if (k == i) {
            hit = buffer + at;
            return true;
        }
        at += len;
    }
    return false;
}

bool decode(const uint32_t* hit, PickFrame& frame) {
    frame = PickFrame();
    if (!pGLC || hit[0] < 4) return false;
    const uint32_t* names = hit + 3;
    frame.document = pGLC->AddressOfName(names[1]);
    frame.molecule = static_cast<CMolecule*>(const_cast<void*>(pGLC->AddressOfName(names[2])));
    frame.entity = static_cast<CEntity*>(const_cast<void*>(pGLC->AddressOfName(names[3])));
    if (!frame.molecule || !frame.entity) {
        frame = PickFrame();
        return false;
    }
    frame.kind = frame.entity->GetKind();
    frame.value = static_cast<float>(hit[1] / 4294967295.0);
    if (frame.kind == kKindCenter) {
        frame.center = static_cast<CCenter*>(frame.entity);
        frame.index = frame.molecule->IndexOf(frame.center);
    } else if (frame.kind == kKindLink) {
        frame.center = static_cast<CLink*>(frame.entity)->GetCenterA();
    }
    return true;
}

}  // namespace

int PickIndex(const uint32_t* record, int hits, int i, PickFrame& frame, size_t bufferWords) {
    frame = PickFrame();
    const uint32_t* hit = nullptr;
    if (!record || hits <= 0 || i < 0 || i >= hits || !hitAt(record + kPickHeaderWords, bufferWords, hits, i, hit)) return -1;
    return decode(hit, frame) ? i : -1;
}

int PickFilter(const uint32_t* record, int hits, uint64_t kindMask, PickFrame& frame, size_t bufferWords) {
    frame = PickFrame();
    if (!record || hits <= 0) return -1;
    int best = -1;
    uint32_t bestDepth = 0;
    for (int i = 0; i < hits; ++i) {
        PickFrame f;
        const uint32_t* hit = nullptr;
        if (!hitAt(record + kPickHeaderWords, bufferWords, hits, i, hit)) break;
        if (!decode(hit, f) || !(f.kind & kindMask)) continue;
        if (best < 0 || hit[1] < bestDepth) {
            best = i;
            bestDepth = hit[1];
            frame = f;
        }
    }
    return best;
}

uint64_t CMolecule::HandlePick(const uint32_t* record, int hits, CMsgStack& msgs) {
    PickFrame frame;
    if (state_ & (kStateBuild | kStateDelete | kStateBond | kStateBreak)) {
        const bool hit = PickFilter(record, hits, kKindCenter | kKindLink, frame) >= 0 && frame.molecule == this;
        return EditPick(hit ? frame.entity : nullptr, msgs);
    }
    if (!(state_ & kStateView)) return 0;
    if (PickFilter(record, hits, kKindCenter | kKindLink, frame) < 0 || frame.molecule != this) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    PushStackEntities({frame.entity});
    return 0;
}
