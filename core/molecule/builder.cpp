// The builder's selection.
#include "core/molecule/builder.h"

CBuilder builder;

CBuilder::CBuilder() : userFragment_(std::make_unique<CMolecule>()) { m_pUserFragment = userFragment_.get(); }

CMolecule* CBuilder::GetFragment(int n) const {
    // Zero must stop here: it would pass the size test, then wrap to a huge index.
    if (n < 1 || static_cast<size_t>(n) > m_Fragments.size()) return nullptr;
    return m_Fragments[static_cast<size_t>(n) - 1].get();
}

CMolecule* CBuilder::GetSelectedFragment() const {
    // A non-zero entry number out of range gives null, even when the user fragment is flagged.
    if (m_nFragment != 0) return GetFragment(m_nFragment);
    return m_bUserFragment ? m_pUserFragment : nullptr;
}
