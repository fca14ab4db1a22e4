// The builder's fragment library: a template molecule per palette atom type, group key and ring key, each with
// its attachment valence (made once from RDKit geometry by tools/make_fragment_library.py).
#pragma once

#include "core/base/base.h"
#include "core/molecule/molecule.h"

class CBuilder;

enum FragmentFamily : int { kFamilyAtom = 0, kFamilyGroup = 1, kFamilyRing = 2 };

// The template of an atom-type code, group key or ring key; null for a key the library does not hold.
// Loaded once, on first use, from any thread.
const CMolecule* LibraryFragment(int family, int key);
// The number of templates of a family.
size_t LibraryFragmentCount(int family);
// What a build click adds: the builder's fragment-list entry, else its user fragment when flagged, else its
// ring, group or atom type. Null with a message when there is none, also for a fragment number the list
// does not hold.
const CMolecule* BuildSelection(const CBuilder& b, CMsgStack& msgs);
