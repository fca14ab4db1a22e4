// Turns a template centre list into the template part of a pharmacophore record.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <utility>

#include "mechanics/molecule/centre_tables.h"
#include "mechanics/pharmacophore/pharm_record.h"
#include "runtime/messages.h"

using zq::molecule::cfdPriorityName;
using zq::molecule::cfdTypeName;
using zq::molecule::isCfdSecondPart;
using zq::molecule::kCfdTypeNameSize;

namespace {

constexpr double kBoundTolerance = 1.05;      // times the sum of two radii
constexpr double kHydrophobeClearance = 1.2;  // times the sum of two radii
constexpr int kAllMustFitKey = 999;

enum class EntryClass { kIgnored, kExcluded, kSecondPart, kCentre };

EntryClass classOf(const CfdCentre& e) {
    if (e.priority == kIgnored || e.type == 0 || e.type == kCfdUnused) return EntryClass::kIgnored;
    if (e.type == kCfdExcluded) return EntryClass::kExcluded;
    if (isCfdSecondPart(e.type)) return EntryClass::kSecondPart;
    return EntryClass::kCentre;
}

struct TypeCount {
    int32_t type = 0;
    int count = 0;
    int mustFit = 0;
};

// Moves the must-fit centres of [first, last] to the front by exchanges; the first pass swaps again after
// a swap, the second only while the centre at i is not yet a must-fit one.
void bringMustFitForward(std::vector<PharmCentre>& c, int first, int last, bool recheck) {
    for (int i = first; i < last; ++i) {
        if (c[static_cast<size_t>(i)].priority == kMustFit) continue;
        for (int w = i + 1; w <= last; ++w) {
            if (c[static_cast<size_t>(w)].priority != kMustFit) continue;
            if (!recheck && c[static_cast<size_t>(i)].priority == kMustFit) continue;
            std::swap(c[static_cast<size_t>(i)], c[static_cast<size_t>(w)]);
        }
    }
}

double distanceOf(const PharmCentre& a, const PharmCentre& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void printParsed(const PharmRecord& r, int nExcluded, int nIgnored) {
    char typeName[kCfdTypeNameSize], priority[kCfdTypeNameSize];
    printMsg("\n Pharmacaphore parsed:\n");
    printMsg("         %12sGroup  Rad xxx %11s\n", "", "Priority");
    for (int s = 0; s < r.nSets; ++s) {
        for (int i = r.setFirst[static_cast<size_t>(s)]; i <= r.setLast[static_cast<size_t>(s)]; ++i) {
            const PharmCentre& c = r.centres[static_cast<size_t>(i)];
            cfdTypeName(c.type, typeName);
            if (i == r.setFirst[static_cast<size_t>(s)]) {
                printMsg(" Set %2d %12s %2d/%-2d", s + 1, typeName, c.group, c.entry + 1);
            } else {
                printMsg("     %2s %12s %2d/%-2d", "", "", c.group, c.entry + 1);
            }
            printMsg(" %3.2f %3.2f", c.radius, c.weight);
            printMsg(" %11s", cfdPriorityName(c.priority, priority));
            if (c.nParts > 0)
                printMsg(" %1d paired Empties %11s", c.nParts, cfdPriorityName(c.partPriority, priority));
            printMsg("\n");
        }
    }
    if (nExcluded > 0) printMsg(" Excluded Volumes : %d centers\n", nExcluded);
    if (nIgnored > 0) printMsg(" Ignoring %d centers\n", nIgnored);
    printMsg("\n");
}

}  // namespace

int parsePharm(PharmRecord* r, int nEntries, const CfdCentre* entries, int verbose, char* message) {
    message[0] = '\0';
    r->verbose = verbose;
    if (nEntries < 0 || (nEntries > 0 && !entries)) nEntries = 0;
    char typeName[kCfdTypeNameSize];
    std::vector<TypeCount> types;
    std::vector<EntryClass> classes;
    try {
        types.reserve(static_cast<size_t>(nEntries));
        classes.reserve(static_cast<size_t>(nEntries));
    } catch (const std::bad_alloc&) {
        return pharmFailure(message, kPharmNoMemory, "memory error (1)");
    }

    // 1. Classes, the distinct types and their counts.
    int nIgnored = 0;
    for (int e = 0; e < nEntries; ++e) {
        const CfdCentre& entry = entries[e];
        classes.push_back(classOf(entry));
        if (classes.back() != EntryClass::kIgnored) {
            const bool fitted = classes.back() != EntryClass::kExcluded;
            if (const char* fault = zq::molecule::cfdCentreFault(entry, fitted))
                return pharmFailure(message, kPharmBadValue, "Bad pharmacophore centre %d (%s): %s", e + 1,
                                    cfdTypeName(entry.type, typeName), fault);
        }
        switch (classes.back()) {
            case EntryClass::kIgnored:
                ++nIgnored;
                break;
            case EntryClass::kExcluded:
                if (r->excludedXyz.empty()) {
                    r->excludedXyz.resize(3 * static_cast<size_t>(nEntries));
                    r->excludedRadius.resize(static_cast<size_t>(nEntries));
                }
                r->excludedXyz[3 * static_cast<size_t>(r->nExcluded)] = entry.x;
                r->excludedXyz[3 * static_cast<size_t>(r->nExcluded) + 1] = entry.y;
                r->excludedXyz[3 * static_cast<size_t>(r->nExcluded) + 2] = entry.z;
                r->excludedRadius[static_cast<size_t>(r->nExcluded++)] = entry.radius;
                break;
            case EntryClass::kSecondPart:
                break;
            case EntryClass::kCentre: {
                ++r->nCentres;
                auto known = std::find_if(types.begin(), types.end(),
                                          [&](const TypeCount& t) { return t.type == entry.type; });
                if (known == types.end()) known = types.insert(types.end(), TypeCount{entry.type, 0, 0});
                ++known->count;
                if (entry.priority == kOkToMiss) ++r->nOkToMiss;
                if (entry.priority == kMustFit) {
                    ++r->nMustFit;
                    ++known->mustFit;
                }
                break;
            }
        }
    }
    if (r->nCentres == 0)
        return pharmFailure(message, kPharmNoCentres, "No legal pharmacaphore centers found.");
    // The pair tables below grow with the square of the centres (30000 of them would take 25 GB), and a
    // match tries every assignment of them: far fewer than this is all a template can mean.
    if (r->nCentres > kPharmMaxCentres)
        return pharmFailure(message, kPharmBadValue, "Template of %d centres: at most %d can be matched",
                            r->nCentres, kPharmMaxCentres);

    // 2. Sets: all-must-fit types first, then by their number of must-fit centres; ties keep their places.
    auto key = [](const TypeCount& t) { return t.mustFit == t.count ? kAllMustFitKey : t.mustFit; };
    for (size_t p = 0; p + 1 < types.size(); ++p)
        for (size_t q = p + 1; q < types.size(); ++q)
            if (key(types[q]) > key(types[p])) std::swap(types[p], types[q]);

    // 3. Slots of each set.
    r->nEntries = nEntries;
    r->nSets = static_cast<int32_t>(types.size());
    r->centres.assign(static_cast<size_t>(r->nCentres), PharmCentre{});
    r->setFirst.resize(types.size());
    r->setLast.resize(types.size());
    std::vector<int> filled(types.size(), 0);
    int slot = 0;
    for (size_t s = 0; s < types.size(); ++s) {
        r->setFirst[s] = slot;
        slot += types[s].count;
        r->setLast[s] = slot - 1;
    }

    // 4. Centres in list order into the first free slot of their set (counted, so that an entry's own
    // group number can never make a slot look free again).
    for (int e = 0; e < nEntries; ++e) {
        if (classes[static_cast<size_t>(e)] != EntryClass::kCentre) continue;
        const CfdCentre& entry = entries[e];
        const auto set = std::find_if(types.begin(), types.end(),
                                      [&](const TypeCount& t) { return t.type == entry.type; });
        if (set == types.end())
            return pharmFailure(message, kPharmConflict,
                                "Illogical condition: cannot find group-set for center %d (%s)", e + 1,
                                cfdTypeName(entry.type, typeName));
        const size_t s = static_cast<size_t>(set - types.begin());
        if (filled[s] >= set->count)
            return pharmFailure(message, kPharmInconsistent,
                                "Illogical condition: too many centers for group %s, center %d",
                                cfdTypeName(entry.type, typeName), e + 1);
        PharmCentre& c = r->centres[static_cast<size_t>(r->setFirst[s] + filled[s]++)];
        c.type = entry.type;
        c.group = entry.group;
        c.x = entry.x;
        c.y = entry.y;
        c.z = entry.z;
        c.radius = entry.radius;
        c.weight = entry.weight > 0.0 ? entry.weight : 1.0;
        c.priority = entry.priority;
        c.entry = e;
        c.nParts = 0;
    }

    // 5. First reordering.
    for (int s = 0; s < r->nSets; ++s)
        if (r->setLast[static_cast<size_t>(s)] - r->setFirst[static_cast<size_t>(s)] >= 2)
            bringMustFitForward(r->centres, r->setFirst[static_cast<size_t>(s)],
                                r->setLast[static_cast<size_t>(s)], true);

    // 6. Second parts onto the first centre of their group.
    for (int e = 0; e < nEntries; ++e) {
        if (classes[static_cast<size_t>(e)] != EntryClass::kSecondPart) continue;
        const CfdCentre& entry = entries[e];
        const auto owner = std::find_if(r->centres.begin(), r->centres.end(),
                                        [&](const PharmCentre& c) { return c.group == entry.group; });
        if (owner == r->centres.end())
            return pharmFailure(message, kPharmInconsistent,
                                "Part 1 of 2 part %s group not found. center #%d group %d",
                                cfdTypeName(entry.type, typeName), e + 1, entry.group);
        PharmCentre& c = *owner;
        if (c.nParts >= kPharmMaxParts)
            return pharmFailure(message, kPharmTooManyParts, "Too many parts for group %d, with center %d",
                                entry.group, e + 1);
        if (c.nParts == 0) {
            ++r->nMultiCentre;
        } else if (entry.priority != c.partPriority) {
            return pharmFailure(
                message, kPharmConflict,
                " All empties in a group must have the same priority.  Group %d (center=%d), %s does not",
                entry.group, e + 1, cfdTypeName(entry.type, typeName));
        }
        c.partPriority = entry.priority;
        const size_t k = static_cast<size_t>(c.nParts++);
        c.partXyz[k][0] = entry.x;
        c.partXyz[k][1] = entry.y;
        c.partXyz[k][2] = entry.z;
        c.partRadius[k] = entry.radius;
        c.partWeight[k] = entry.weight;
        c.partEntry[k] = e;
    }

    // 7. The multi-part centres and where their parts' digits start.
    if (r->nMultiCentre != 0) {
        for (int i = 0; i < r->nCentres; ++i) {
            const PharmCentre& c = r->centres[static_cast<size_t>(i)];
            if (c.nParts == 0) continue;
            r->multiCentre.push_back(i);
            r->multiPartCount.push_back(c.nParts);
            r->multiOffset.push_back(r->nParts);
            r->nParts += c.nParts;
        }
        r->multiOffset.push_back(r->nParts);
        const int listed = static_cast<int>(r->multiCentre.size());
        if (listed != r->nMultiCentre)
            return pharmFailure(message, kPharmInconsistent,
                                "Illogical condition: miscounted multicenter groups. %d vs. %d", listed,
                                r->nMultiCentre);
        r->multiAvail.assign(static_cast<size_t>(r->nMultiCentre), 0);
        r->partDigits.assign(static_cast<size_t>(r->nParts), 0);
    }

    // 8. Second reordering: every set lists its must-fit centres first.
    for (int s = 0; s < r->nSets; ++s)
        if (r->setLast[static_cast<size_t>(s)] > r->setFirst[static_cast<size_t>(s)])
            bringMustFitForward(r->centres, r->setFirst[static_cast<size_t>(s)],
                                r->setLast[static_cast<size_t>(s)], false);

    if (verbose != 0) printParsed(*r, r->nExcluded, nIgnored);

    // 10. The hydrophobe set's smallest positive clearance.
    for (int s = 0; s < r->nSets; ++s) {
        const int first = r->setFirst[static_cast<size_t>(s)], last = r->setLast[static_cast<size_t>(s)];
        if (r->centres[static_cast<size_t>(first)].type != kCfdHphobe || last == first) continue;
        r->hydrophobeSet = s;
        for (int i = first; i <= last; ++i)
            for (int j = i + 1; j <= last; ++j) {
                const PharmCentre& a = r->centres[static_cast<size_t>(i)];
                const PharmCentre& b = r->centres[static_cast<size_t>(j)];
                const double c = distanceOf(a, b) - kHydrophobeClearance * (a.radius + b.radius);
                if (c > 0.0 && (r->hydrophobeGap2 == 0.0 || c * c < r->hydrophobeGap2))
                    r->hydrophobeGap2 = c * c;
            }
    }

    // 11. Distance bounds: the bound above the diagonal, its square below.
    const size_t n = static_cast<size_t>(r->nCentres);
    r->distLow.assign(n * n, 0.0);
    r->distHigh.assign(n * n, 0.0);
    r->mustFitPair.assign(n * n, 0);
    for (size_t p = 0; p < n; ++p)
        for (size_t q = p + 1; q < n; ++q) {
            const PharmCentre& a = r->centres[p];
            const PharmCentre& b = r->centres[q];
            const double d = distanceOf(a, b), t = kBoundTolerance * (a.radius + b.radius);
            r->distLow[p * n + q] = std::max(d - t, 0.0);
            r->distHigh[p * n + q] = d + t;
            r->distLow[q * n + p] = r->distLow[p * n + q] * r->distLow[p * n + q];
            r->distHigh[q * n + p] = r->distHigh[p * n + q] * r->distHigh[p * n + q];
            if (a.priority == kMustFit && b.priority == kMustFit)
                r->mustFitPair[p * n + q] = r->mustFitPair[q * n + p] = 1;
        }

    // 12. Work arrays of matching.
    r->setDigits.assign(r->setFirst.begin(), r->setFirst.end());
    r->digits.assign(static_cast<size_t>(nEntries), 0);
    r->assignment.assign(static_cast<size_t>(nEntries), -1);
    r->matches.assign(2 * static_cast<size_t>(nEntries) + 1, {});
    r->changedFlags.assign(n, 0);
    r->conflict.assign(n * n, 0);
    r->conflictWork.assign(n * n, 0);
    r->conflictCount.assign(n, 0);
    return kPharmOk;
}
