// The fragment library: templates read from the data text compiled in.
#include "core/molecule/fragment_library.h"

#include <iomanip>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "core/base/elements.h"
#include "core/molecule/builder.h"

namespace {

// Turns a compiled-in text into template molecules and picks the one a build click adds. The
// parser reads one record per line, and a template line opens the molecule that the following
// lines fill. The map owns the templates and stays in a static, so the pointers handed out remain
// good while the program runs and callers must not delete them.
const char kLibraryText[] =
#include "core/molecule/fragment_library.inc"
    ;

using Library = std::map<std::pair<int, int>, std::unique_ptr<CMolecule>>;

// Any word other than "atom" and "group" falls to the ring family.
int familyOf(const std::string& word) { return word == "atom" ? kFamilyAtom : word == "group" ? kFamilyGroup : kFamilyRing; }

// The data is ours and fixed: a malformed line is a fault of the build, so it stops the template there.
Library parse() {
    Library lib;
    std::istringstream in(kLibraryText);
    std::string line;
    // The open template, owned by the map; while it is null, lines other than a template line are
    // skipped.
    CMolecule* m = nullptr;
    std::vector<CCenter*> atoms;
    int family = 0, key = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "template") {
            std::string fam, name;
            ls >> fam >> key >> std::quoted(name);
            family = familyOf(fam);
            auto mol = std::make_unique<CMolecule>();
            mol->SetName(name);
            m = mol.get();
            atoms.clear();
            // A repeated family and key replaces the earlier molecule. Moving the pointer does not
            // move the molecule, so m stays valid.
            lib[{family, key}] = std::move(mol);
        } else if (!m) {
            continue;
        } else if (word == "atom") {
            std::string symbol;
            int charge = 0;
            Vec3 p{};
            ls >> symbol >> charge >> p[0] >> p[1] >> p[2];
            const int z = ElementBySymbol(symbol);
            // An unknown symbol becomes element 0 but keeps its text in the label, which ends in
            // the atom's place in the template: a third atom "C" is "C3".
            CCenter* a = m->AddAtom(z < 0 ? 0 : z, p, Format("%s%zu", symbol.c_str(), atoms.size() + 1));
            // In the atom family the template's key doubles as the type code of its atoms.
            if (family == kFamilyAtom) a->SetType(key);
            if (charge) a->SetFormalCharge(CFraction(charge));
            atoms.push_back(a);
        } else if (word == "bond") {
            size_t i = 0, j = 0;
            int order = 1;
            ls >> i >> j >> order;
            // Atom numbers in the text start at 1: "bond 1 2 1" joins atoms[0] and atoms[1].
            // Numbers out of range add no bond.
            if (i >= 1 && j >= 1 && i <= atoms.size() && j <= atoms.size()) m->AddBond(atoms[i - 1], atoms[j - 1], order);
        } else if (word == "valence") {
            size_t i = 0;
            int order = 1;
            Vec3 p{};
            ls >> i >> order >> p[0] >> p[1] >> p[2];
            if (i < 1 || i > atoms.size()) continue;
            CCenter* a = atoms[i - 1];
            CLink* v = m->AddOpenValence(a, p, Format("%s-ov%d", a->GetLabel().c_str(), a->GetOpenValence() + 1));
            v->SetType(order);
        } else if (word == "attach") {
            size_t i = 0;
            ls >> i;
            // The valence is looked up in the molecule as built so far, so its line must come
            // before the attach line.
            if (CLink* v = m->GetOpenValence(i - 1)) m->SetAttachment(v->GetLabel());
        } else if (word == "end") {
            m = nullptr;
        }
    }
    return lib;
}

const Library& library() {
    static const Library lib = parse();  // thread-safe one-time initialisation
    return lib;
}

}  // namespace

const CMolecule* LibraryFragment(int family, int key) {
    const Library& lib = library();
    auto it = lib.find({family, key});
    return it == lib.end() ? nullptr : it->second.get();
}

size_t LibraryFragmentCount(int family) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& entry : library()) n += entry.first.first == family;
    return n;
}

const CMolecule* BuildSelection(const CBuilder& b, CMsgStack& msgs) {
    const CMolecule* f = nullptr;
    // A fragment number outranks the other choices, and an unknown one is an error instead of
    // falling through to them.
    if (b.m_nFragment != 0) {
        f = b.GetFragment(b.m_nFragment);
        if (!f) {
            msgs.Push(kLevelError, Format("The builder has no fragment %d.", b.m_nFragment), "Builder", __LINE__);
            return nullptr;
        }
    } else if (b.m_bUserFragment) {
        f = b.m_pUserFragment;
    } else if (b.m_nRing) {
        f = LibraryFragment(kFamilyRing, b.m_nRing);
    } else if (b.m_nGroup) {
        f = LibraryFragment(kFamilyGroup, b.m_nGroup);
    } else if (b.m_nAtomType) {
        f = LibraryFragment(kFamilyAtom, b.m_nAtomType);
    }
    // This also catches a null or empty user fragment and a key the library does not hold.
    if (!f || f->NumberOfAtoms() == 0) {
        msgs.Push(kLevelError, "Nothing to build: choose an atom type, group or ring.", "Builder", __LINE__);
        return nullptr;
    }
    return f;
}
