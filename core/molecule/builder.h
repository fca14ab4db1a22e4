// The builder's selection: what the next build click adds (the palette writes it, the build panel reads it).
#pragma once

#include <memory>
#include <vector>

#include "core/molecule/molecule.h"

class CBuilder {
public:
    CBuilder();
    CBuilder(const CBuilder&) = delete;
    CBuilder& operator=(const CBuilder&) = delete;

    // 0 means none; at most one of atom type, group and ring is non-zero after a palette choice.
    int m_nAtomType = 1;      // SYBYL atom-type code: 1-31, charged 33-37
    int m_nGroup = 0;         // group key 1-21
    int m_nRing = 0;          // ring key 1-31
    int m_nFragment = 0;      // entry number of m_Fragments, from 1
    std::vector<std::unique_ptr<CMolecule>> m_Fragments;
    int m_bUserFragment = 0;  // non-zero: the user fragment is the selection
    CMolecule* m_pUserFragment = nullptr;  // the builder's own user fragment (owned below)
    int m_nMode = 1;          // 1 palette
    unsigned char m_bInsert = 0;  // non-zero: a build click inserts instead of replacing

    // Entry n (from 1) of the fragment list, null when n is out of range: callers need no guard.
    CMolecule* GetFragment(int n) const;
    // The selected fragment (entry m_nFragment, else the user fragment when flagged), or null.
    CMolecule* GetSelectedFragment() const;

private:
    std::unique_ptr<CMolecule> userFragment_;
};

extern CBuilder builder;
