// Writes the SMILES-like environment code of an atom from its typed bonding records.
#include "mechanics/forcefield/env_code.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/atom_order.h"

namespace zq::forcefield {

namespace {

// Must not exceed the 32 bits of mask_, where each label has one bit.
constexpr int kRingLabels = 32;
constexpr int kNoFreeLabel = 99;

// Sort class of a part, read after an optional bond character: -1 for a ring label such as "%3",
// the digit for a group such as "e5{", and 0 for anything else. Only a single digit before the
// brace is recognised.
int partKey(const char* s) {
    const char* p = s;
    // The check for the terminator is needed because strchr also finds the terminating zero, and p
    // would then step past the end of an empty string.
    if (*p && std::strchr("=:#.-", *p)) ++p;
    if (p[0] == '%' && std::isdigit(static_cast<unsigned char>(p[1]))) return -1;
    if (p[0] == 'e' && std::isdigit(static_cast<unsigned char>(p[1])) && p[2] == '{') return p[1] - '0';
    return 0;
}

// Writes one code by a depth-first walk. The ring labels are state of the whole walk, so a writer
// serves a single root.
class SmileWriter {
  public:
    SmileWriter(const AtomBonding* records, int n, int mode)
        : records_(records), n_(n), mode_(mode), ringLabel_(static_cast<size_t>(n), 0) {
        std::fill(std::begin(opener_), std::end(opener_), -1);
        std::fill(std::begin(closer_), std::end(closer_), -1);
    }

    // path: the atoms from the root down to (not including) atom. groupSize: members of the ligand-point
    // group when atom is one of them, else 0.
    std::string write(int atom, int parent, int bondClass, int depth, std::vector<int>& path, int groupSize) {
        char text[32];
        // The atom has already closed a ring and is now reached from the other side. In a ring
        // A-B-C started at A, C meets A on its path and writes "%1"; when A then turns to its
        // neighbour C, the same "%1" is written here and the label becomes free again.
        if (ringLabel_[static_cast<size_t>(atom)] != 0) {
            int label = kNoFreeLabel;
            for (int k = 0; k < kRingLabels; ++k) {
                if (opener_[k] == parent && closer_[k] == atom) {
                    label = (mask_ & (1u << k)) ? k + 1 : 0;
                    mask_ &= ~(1u << k);
                    break;
                }
            }
            std::snprintf(text, sizeof text, "%%%d", label);
            return text;
        }
        const AtomBonding& b = records_[atom];
        std::string out = ownSymbol(b, bondClass, groupSize > 0);
        // A depth of 1 means the symbol alone, and 0 means no limit. As 1 returns here, childDepth
        // never falls from a limit to the unlimited 0.
        if (depth == 1) return out;
        const int childDepth = depth == 0 ? 0 : depth - 1;

        std::vector<std::string> parts;
        // The path is cut back to this length after each branch, so siblings do not see one
        // another's atoms.
        const size_t base = path.size();
        // Ligand-point groups hang on sigma links to atoms without element.
        for (int k = 0; k < std::min<int>(b.sigmaCount, kSigmaSlots); ++k) {
            const int point = b.sigmaPartners[k] - 1;
            if (point < 0 || point >= n_ || records_[point].element != 0) continue;
            const AtomBonding& lp = records_[point];
            const int members = std::min<int>(lp.quadCount + lp.ligandCount, kQuadSlots);
            std::snprintf(text, sizeof text, "e%d{", members);
            std::string part = text;
            // At depth 2 the members are out of reach and the group is written with empty braces,
            // as in "e5{}".
            if (depth != 2) {
                path.push_back(atom);
                // All members go on the path first, even numbers out of range, so that the last
                // groupSize entries are exactly the group and bonds between members can be told
                // from ring closures.
                for (int m = 0; m < members; ++m) path.push_back(lp.quadPartners[m] - 1);
                const int memberDepth = depth == 0 ? 0 : std::max(depth - 2, 1);
                for (int m = 0; m < members; ++m) {
                    const int member = lp.quadPartners[m] - 1;
                    if (member < 0 || member >= n_) continue;
                    if (m > 0 && mode_ == kSmileTypes) part += ",";
                    part += write(member, point, 0, memberDepth, path, members);
                }
                path.resize(base);
            }
            part += "}";
            parts.push_back(std::move(part));
        }
        struct Class {
            int count;
            const int32_t* partners;
            int bondClass;
        };
        const Class classes[] = {
            {std::min<int>(b.sigmaCount, kSigmaSlots), b.sigmaPartners, 1},
            {std::min<int>(b.doubleCount, kDoubleSlots), b.doublePartners, 2},
            {std::min<int>(b.tripleCount, kTripleSlots), b.triplePartners, 3},
            {std::min<int>(b.quadCount, kQuadSlots), b.quadPartners, 4},
            {std::min<int>(b.aromaticCount, kAromaticSlots), b.aromaticPartners, 5},
        };
        for (const Class& c : classes) {
            for (int k = 0; k < c.count; ++k) {
                const int nb = c.partners[k] - 1;
                // Partner numbers are 1-based. The link back to the parent is no branch, and the
                // next test leaves out singly bonded hydrogens and the ligand points handled
                // above.
                if (nb < 0 || nb >= n_ || nb == parent) continue;
                const AtomBonding& nr = records_[nb];
                if (nr.element == 0 || (nr.element == 1 && nr.totalBonds == 1)) continue;
                const auto onPath = std::find(path.begin(), path.end(), nb);
                if (onPath == path.end()) {
                    path.push_back(atom);
                    parts.push_back(write(nb, atom, c.bondClass, childDepth, path, 0));
                    path.resize(base);
                    continue;
                }
                // Fellow members of this atom's ligand-point group are not ring closures.
                if (groupSize > 0 && onPath - path.begin() >= static_cast<long>(path.size()) - groupSize)
                    continue;
                // Takes the lowest free label. When all 32 are in use, the label stays 99 and no
                // slot is recorded, so the other end writes 99 as well.
                int label = kNoFreeLabel;
                for (int l = 0; l < kRingLabels; ++l) {
                    if (!(mask_ & (1u << l))) {
                        label = l + 1;
                        mask_ |= 1u << l;
                        opener_[l] = nb;
                        closer_[l] = atom;
                        break;
                    }
                }
                ringLabel_[static_cast<size_t>(atom)] = label;
                std::snprintf(text, sizeof text, "%%%d", label);
                parts.push_back(text);
            }
        }
        // Sorting keeps the partner order in the records from deciding the order of the branches.
        // It also puts ring labels first, which the loop for unbracketed labels below relies on.
        std::stable_sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
            return compareSmileParts(a.c_str(), b.c_str()) < 0;
        });
        if (parts.empty()) return out;
        if (mode_ == kSmileTypes) {
            out += "(";
            for (size_t k = 0; k < parts.size(); ++k) {
                if (k > 0) out += ",";
                out += parts[k];
            }
            return out + ")";
        }
        size_t k = 0;
        while (k < parts.size() && partKey(parts[k].c_str()) == -1) out += parts[k++];
        for (; k < parts.size(); ++k) {
            const bool last = k + 1 == parts.size();
            // The last branch goes without parentheses: parts "%1", "C" and "CC" after "C" give
            // "C%1(C)CC". A group member brackets it too, because the next member follows without
            // a separator.
            if (last && groupSize == 0) {
                out += parts[k];
            } else {
                out += "(" + parts[k] + ")";
            }
        }
        return out;
    }

  private:
    std::string ownSymbol(const AtomBonding& b, int bondClass, bool groupMember) const {
        if (!b.rule) return "?";
        if (mode_ == kSmileTypes) {
            char name[kRuleNameWidth + 1];
            ruleNameText(*b.rule, name);
            return name;
        }
        // The element comes from the property table of the assigned type, not from the bonding
        // record; a type outside the table gives element 0.
        const int t = b.rule->typeNumber;
        const TypeProperty* p = (t >= 0 && t < kTypeTableSize) ? &typePropertyTable()[t] : nullptr;
        const int z = p ? p->element : 0;
        const bool arom = p && p->arom != 0;
        if (arom) {
            if (z == 6) return "c";
            if (z == 7) return "n";
            if (z == 8) return "o";
            if (z == 16) return "s";
        }
        // This comes before the bond class is looked at, so such an oxygen is written "=O" even
        // when reached through a single bond.
        if (!arom && p && p->crd == 1) {
            if (z == 8) return "=O";
            if (z == 16) return "=S";
        }
        std::string symbol = zq::molecule::elementSymbol(z);
        if (bondClass == 2) return "=" + symbol;
        if (bondClass == 3 || bondClass == 4) return "#" + symbol;
        // Members are written with bond class 0, so they pass the two tests above and get a
        // lower-case first letter.
        if (groupMember && !symbol.empty())
            symbol[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(symbol[0])));
        return symbol;
    }

    // Borrowed from the caller and must outlive the writer.
    const AtomBonding* records_;
    int n_;
    int mode_;
    std::vector<int> ringLabel_;
    // Bit k is set while label k + 1 is open.
    uint32_t mask_ = 0;
    // Indexed like the bits of mask_. Entries stay after their bit is cleared, until the label is
    // given out again.
    int opener_[kRingLabels] = {};
    int closer_[kRingLabels] = {};
};

}  // namespace

// Ring labels come first, then groups by rising member count, then other parts by length and, at
// equal length, by character. Thus "%2", "e5{}", "C", "=O", "CC" is in order. Labels compare as
// text, so "%10" precedes "%2".
int compareSmileParts(const char* a, const char* b) {
    const int ka = partKey(a);
    const int kb = partKey(b);
    if (ka != 0 && kb != 0) {
        if (ka != kb) return ka < kb ? -1 : 1;
        return std::strcmp(a, b);
    }
    if (ka != 0) return -1;
    if (kb != 0) return 1;
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    return std::strcmp(a, b);
}

std::string makeSmileCode(const AtomBonding* records, int nAtoms, int root, int depth, int mode) {
    // Without records, or with a root outside 0 to nAtoms - 1, the code is an empty string.
    if (!records || root < 0 || root >= nAtoms) return std::string();
    SmileWriter writer(records, nAtoms, mode);
    std::vector<int> path;
    return writer.write(root, -1, 0, depth, path, 0);
}

}  // namespace zq::forcefield
