// Pruning of conformer lists: NOE and window passes, duplicates, clustering of the closest pairs, compaction
// and the sort by energy.
#include "mechanics/conformers/pruning.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mechanics/conformers/similarity.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::conformers {

namespace {

// The pair count is n(n-1)/2, so 2560 entries give 3275520 pairs and stay under this cut, while
// 2561 entries give 3278080 and exceed it.
constexpr long long kPairCut = 3276800;  // pairs (52428800 bytes of classic pair records)
constexpr double kBytesPerPair = 16.0;
constexpr double kMb = 1048576.0;
// Radians (15 degrees): conformers whose heavy-atom torsions all lie this close are one conformer relaxed two
// ways; the default clustering merges only those.
constexpr double kSameConformerTorsion = 0.2617993877991494;
// kcal/mol: at the default MAXCONFS the default clustering keeps every distinct conformer this close to the
// lowest, however many there are; the cut takes only those above it.
constexpr double kLowConformerWindow = 3.0;

// One candidate merge. Both ends are list indexes, which stay good because the list is not
// compacted while pairs exist.
struct ConfPair {
    int number;
    int upper;  // the entry with the higher energy; -1 once the pair is void
    int lower;
    float distance;
};

// Counts instead of reading list->count because passes delete by zeroing an energy and leave the
// entry in place until compactConfList runs.
int keptCount(const MmConfList* list) {
    int n = 0;
    for (int i = 0; i < list->count; ++i) n += list->kept(i) ? 1 : 0;
    return n;
}

void warnNoMemory() {
    printMsg("\n !!Warning:  Running out of memory\n");
}

// Deletes entries closer than the measure allows, pair by pair from the closest. -1 without memory, -10
// when the measure cannot be taken, else 1.
int clusterConformers(MmMolecule* mol, MmConfList* list, int kept) {
    // Stores a distance per pair of entries, sorts the pairs from the closest, then deletes one
    // end of a pair at a time until the removal count or the distance limit stops it. Nothing is
    // deleted before the sort, so a failure return from here leaves the energies as they came in.
    const int method = mol->search.pruneMethod;
    const int measure = mol->search.distanceMeasure;
    const double tolerance = mol->search.pruneTolerance;
    const int n = list->count;
    long long room = (static_cast<long long>(n) * n - n) / 2;
    // This is only the first reservation: for 2561 entries it falls from 3278080 to 256100 pairs,
    // and the loop below grows the vector when that is too few. With measure and tolerance both
    // zero no pair is filtered out, so the full count is kept.
    if (room > kPairCut && (measure != 0 || tolerance != 0.0)) room = 100LL * n;
    std::vector<ConfPair> pairs;
    try {
        pairs.reserve(static_cast<size_t>(room + 2));
    } catch (const std::bad_alloc&) {
        warnNoMemory();
        printMsg("     Requested %.2f Mb\n", (room + 2) * kBytesPerPair / kMb);
        printMsg("     Most likely too many intermediate results are being saved.\n");
        printMsg("     Rerun with lower MAXITR and/or MAXCONFS\n");
        printMsg("     [%lld from a base of %d ]\n", room, n);
        return kPruneNoMemory;
    }
    if (measure == 0)
        printMsg("  Filtering using default clustering measure.\n");
    else
        printMsg("  Filtering via clustering measure %d.\n", measure);
    if (method == 10 || method == 11) {
        printMsg("  With tolerance of %g\n", tolerance);
        printMsg("  Using clustering algorithm #%d\n", method);
        printMsg("  Starting with %d molecules\n", kept);
    }
    printMsg("\n");

    std::vector<AlignCentrePair> records;
    const std::vector<ClusterTorsion> torsions =
        measure == 0 ? clusterTorsions(mol) : std::vector<ClusterTorsion>();
    // Pairs well beyond the tolerance can never merge, so they are not stored: with tolerance 0.5
    // a pair at 0.52 goes in and one at 0.6 does not. The torsion measure and a zero tolerance
    // store every pair.
    const bool filtered = tolerance != 0.0 && measure != 0;
    for (int j = 0; j < n; ++j) {
        for (int h = j + 1; h < n; ++h) {
            // A pair with a deleted end keeps this value, which the code also uses as the starting
            // point of its minimum searches, so it sorts behind real distances.
            double d = kNoEnergy;
            if (list->kept(j) && list->kept(h)) {
                const double* a = list->coordsOf(j);
                const double* b = list->coordsOf(h);
                // Measure 0 compares torsions, values up to 10 go to the heavy-atom alignment, and
                // larger ones to the pharmacophore centres with 10 taken off, so 12 is passed on
                // as 2.
                if (measure == 0)
                    d = maxClusterTorsionDiff(torsions, a, b);
                else if (measure <= 10)
                    d = alignHeavyDistance(mol, a, b, &records, measure);
                else if ((d = pharmCentreDistance(mol, a, b, &records, 1, measure - 10)) ==
                         kPharmDistanceRefused)
                    return kPruneNotImplemented;
            }
            // The negated less-than also drops a distance that is NaN.
            if (filtered && !(d < 1.1 * tolerance)) continue;
            const bool hHigher =
                list->confEnergies[static_cast<size_t>(h)] >= list->confEnergies[static_cast<size_t>(j)];
            // Growing by hand, before push_back would do it, lets a failed allocation be reported
            // and returned as a status. A capacity of 256102 asks for 768308 next.
            if (pairs.size() == pairs.capacity()) {
                try {
                    pairs.reserve(3 * pairs.capacity() + 2);
                } catch (const std::bad_alloc&) {
                    warnNoMemory();
                    printMsg("\n   (Requesting %.2f Mb (%lld/%d)\n",
                             (3.0 * pairs.capacity() + 2) * kBytesPerPair / kMb,
                             3LL * static_cast<long long>(pairs.capacity()), n);
                    return kPruneNoMemory;
                }
            }
            pairs.push_back(
                {static_cast<int>(pairs.size()), hHigher ? h : j, hHigher ? j : h, static_cast<float>(d)});
        }
    }
    // Only the distance is compared, so the stable sort is what keeps equally distant pairs in the
    // order they were made and the deletions repeatable.
    std::stable_sort(pairs.begin(), pairs.end(), [](const ConfPair& a, const ConfPair& b) {
        return compareConfKey({a.number, a.distance}, {b.number, b.distance});
    });

    // Neighbours of entry x within the tolerance, other than through pair `skip`.
    auto neighbours = [&](int x, size_t skip) {
        int count = 0;
        for (size_t q = 0; q < pairs.size(); ++q) {
            // The pairs are sorted by distance, so none after this one can be within the
            // tolerance.
            if (pairs[q].distance > tolerance) break;
            const ConfPair& p = pairs[q];
            // The void test has to come before kept(p.upper), since upper is -1 in a void pair.
            // Pairs ahead of the current one are not voided, which is why both ends are also
            // checked for having been deleted.
            if (q == skip || p.upper < 0 || !(p.distance < tolerance)) continue;
            if ((p.upper == x || p.lower == x) && list->kept(p.upper) && list->kept(p.lower)) ++count;
        }
        return count;
    };
    // At default settings (method 0, the torsion measure, no tolerance) the merging stops at distinct
    // conformers, and a list still too long keeps its lowest: closeness alone would rather keep a lone
    // conformer near the top of the window than the second-lowest one next to the lowest.
    const bool byEnergy = method == 0 && measure == 0 && tolerance == 0.0;
    // Zero means no distance limit: the closest pairs then go on being merged, whatever their
    // distance, until the removals are used up.
    const double mergeLimit = byEnergy ? kSameConformerTorsion : tolerance;
    // Methods below 10 remove just the excess over the maximum, so 130 kept entries with a maximum
    // of 100 allow 30 removals. From 10 on the count is no real bound and the distance limit ends
    // the walk.
    int removals = method >= 10 ? kept : kept - mol->search.maxConformers;
    for (size_t q = 0; q < pairs.size() && removals > 0; ++q) {
        const ConfPair& p = pairs[q];
        if (p.upper < 0) continue;
        if (mergeLimit > 0.0 && p.distance > mergeLimit) break;
        int victim = p.upper;
        if (method >= 11) {
            // Method 11 never deletes entry 0. Of two other entries it deletes the one with fewer
            // further neighbours within the tolerance, so the better connected one stays to
            // represent the group; a tie deletes the higher energy.
            if (p.upper == 0)
                victim = p.lower;
            else if (p.lower == 0)
                victim = p.upper;
            else if (method == 11)
                victim = neighbours(p.lower, q) < neighbours(p.upper, q) ? p.lower : p.upper;
            else
                printMsg(" Illegal prune modification mode %d\n", method);
        }
        list->confEnergies[static_cast<size_t>(victim)] = 0.0;
        // Later pairs of the victim must not cost another entry. If B goes because of A, a
        // following pair B-C is void and C stays, even though it was close to B.
        for (size_t later = q + 1; later < pairs.size(); ++later)
            if (pairs[later].upper == victim || pairs[later].lower == victim) pairs[later].upper = -1;
        --removals;
    }
    if (byEnergy && removals > 0) {
        std::vector<int> order;
        double lowest = kNoEnergy;
        for (int i = 0; i < n; ++i)
            if (list->kept(i)) {
                order.push_back(i);
                lowest = std::min(lowest, list->confEnergies[static_cast<size_t>(i)]);
            }
        // Highest energy first, so the cut works down from the top and can stop at the first entry
        // that falls inside the spared window.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return list->confEnergies[static_cast<size_t>(a)] > list->confEnergies[static_cast<size_t>(b)];
        });
        // A MAXCONFS the job chose is a hard cap; the default one spares the low distinct conformers.
        const bool spare = mol->search.maxConformers == kDefaultMaxConformers;
        for (size_t k = 0; k < order.size() && removals > 0; ++k, --removals) {
            double& e = list->confEnergies[static_cast<size_t>(order[k])];
            // With the lowest at -20.0, entries at or below -17.0 survive, so the list may end up
            // longer than the maximum.
            if (spare && e <= lowest + kLowConformerWindow) break;
            e = 0.0;
        }
    }
    return kPruneOk;
}

}  // namespace

bool compareConfKey(const ConfKey& a, const ConfKey& b) {
    return a.key < b.key;
}

// Slides kept entries down over the holes: A, hole, B, C becomes A, B, C with a count of 3 and a
// return value of 4. Indexes held from before the call are no longer good.
int compactConfList(MmConfList* list) {
    const int old = list->count;
    int next = 0;
    for (int j = 0; j < old; ++j) {
        const size_t s = static_cast<size_t>(j);
        if (!list->kept(j)) {
            list->confRecords[s] = ConfRecord{};
            continue;
        }
        const size_t to = static_cast<size_t>(next++);
        if (to == s) continue;
        // A swap leaves the hole's coordinate buffer in the vacated slot, whereas a move would
        // leave it without one.
        std::swap(list->confCoords[to], list->confCoords[s]);
        list->confEnergies[to] = list->confEnergies[s];
        list->confRecords[to] = std::move(list->confRecords[s]);
        // Slots past the new count must not look like live entries, so the energy and the record
        // are reset.
        list->confEnergies[s] = 0.0;
        list->confRecords[s] = ConfRecord{};
    }
    list->count = next;
    return old;
}

// Expects a compacted list: a deleted entry is not skipped, and its 0.0 would sort like an
// ordinary energy. Energies that differ only beyond single precision, such as -100.0 and
// -100.0000001, count as equal.
int sortConformers(MmMolecule* /*mol*/, MmConfList* list) {
    const size_t n = static_cast<size_t>(list->count);
    std::vector<ConfKey> items(n);
    for (size_t i = 0; i < n; ++i)
        items[i] = {static_cast<int>(i), static_cast<float>(list->confEnergies[i])};
    std::stable_sort(items.begin(), items.end(), compareConfKey);
    std::vector<std::vector<double>> coords(n);
    std::vector<double> energies(n);
    std::vector<ConfRecord> records(n);
    // The permutation is gathered into temporaries first, because writing in place would overwrite
    // entries that are still to be read.
    for (size_t i = 0; i < n; ++i) {
        const size_t from = static_cast<size_t>(items[i].index);
        coords[i] = std::move(list->confCoords[from]);
        energies[i] = list->confEnergies[from];
        records[i] = std::move(list->confRecords[from]);
    }
    for (size_t i = 0; i < n; ++i) {
        list->confCoords[i] = std::move(coords[i]);
        list->confEnergies[i] = energies[i];
        list->confRecords[i] = std::move(records[i]);
    }
    return 1;
}

// The passes run in a fixed order: NOE, energy window, duplicates, clustering. Each works on what
// the one before left. A failure status from the clustering returns before the second compaction,
// so duplicates deleted in the same call are then still in the list as zero-energy entries.
int pruneConformers(MmMolecule* mol, MmConfList* list, int mode) {
    const int start = keptCount(list);
    if (mmPrintLevel(mol) > 0)
        printMsg("  Pruning list starting with %d molecules out of %d\n", start, list->count);

    int noeDeleted = 0;
    const int noeCount = noeCheckCount(mol);
    if ((mode & kPruneNoe) && noeCount > 0) {
        for (int i = 0; i < list->count; ++i) {
            if (list->confRecords[static_cast<size_t>(i)].noeSatisfied == noeCount) continue;
            list->confEnergies[static_cast<size_t>(i)] = 0.0;
            ++noeDeleted;
        }
        if (noeDeleted > 0) {
            printMsg("  Removed %d molecules due to NOE constraint\n", noeDeleted);
            double lowest = kNoEnergy;
            for (int i = 0; i < list->count; ++i)
                if (list->kept(i)) lowest = std::min(lowest, list->confEnergies[static_cast<size_t>(i)]);
            // The reference energy only moves up, and only when an entry is left. This must happen
            // before the window pass, which measures from it.
            if (lowest < kNoEnergy && lowest > list->lowestEnergy) {
                list->lowestEnergy = lowest;
                printMsg("  ...Using new low energy %12.4f\n", lowest);
            }
        }
    }

    if (mode & (kPruneWindow | kPruneZeroWindow)) {
        const double w = (mode & kPruneZeroWindow) ? 0.0 : mol->search.energyWindow;
        // The relative margin keeps entries that differ from the lowest by rounding alone, which
        // matters most for the zero window. With a lowest of -40 and a window of 5 the limit is
        // -34.9996.
        const double limit = list->lowestEnergy + w + 1e-5 * std::fabs(list->lowestEnergy);
        int windowDeleted = 0;
        for (int i = 0; i < list->count; ++i) {
            double& e = list->confEnergies[static_cast<size_t>(i)];
            if (e == 0.0 || e == kNoEnergy || e <= limit) continue;
            // Stops before the last entry would go: with 5 at the start, 2 deleted by NOE and 2 by
            // the window, 2 + 2 + 1 reaches 5 and the loop ends.
            if (noeDeleted + windowDeleted + 1 >= start) break;
            e = 0.0;
            ++windowDeleted;
        }
        if (windowDeleted > 0 &&
            (mol->search.searchFlag == 0 || mmPrintLevel(mol) >= 2 || (mode & kPruneBinning)))
            printMsg("  Removed %d molecules outside of energy window.\n", windowDeleted);
    }
    // Closes the holes so that the pairwise passes below work on a dense list.
    compactConfList(list);

    if (mode & kPruneDuplicates) {
        int removed = 0;
        for (int j = 0; j < list->count; ++j) {
            // An entry deleted as a duplicate is not used to delete others. If B resembles A and C
            // resembles only B, B goes and C stays. The earlier entry of a pair survives, so the
            // list order decides which one is kept.
            for (int l = j + 1; l < list->count && list->kept(j); ++l) {
                if (!list->kept(l)) continue;
                if (classifySimilarity(mol, list->coordsOf(j), list->coordsOf(l),
                                       list->confEnergies[static_cast<size_t>(j)],
                                       list->confEnergies[static_cast<size_t>(l)]) != kNotSimilar) {
                    list->confEnergies[static_cast<size_t>(l)] = 0.0;
                    ++removed;
                }
            }
        }
        if (removed > 0) printMsg("  Removed %d duplicate molecules.\n", removed);
    }

    if (mode & kPruneCluster) {
        if (mol->search.pruneMethod == 12) {
            printMsg("Pruning by surface area not implemented (b)\n");
            return kPruneNotImplemented;
        }
        const int kept = keptCount(list);
        const bool keepAll = (mol->flags3 & kConfKeepAll) != 0;
        // Methods below 10 exist to meet the maximum, so they are skipped when the list is short
        // enough or the flag asks to keep all. Methods from 10 on merge by tolerance and run
        // whatever the count.
        if (!(mol->search.pruneMethod < 10 && (kept <= mol->search.maxConformers || keepAll))) {
            const int status = clusterConformers(mol, list, kept);
            if (status != kPruneOk) return status;
        }
    }
    compactConfList(list);
    if (mode & kPruneBinning) {
        printMsg("Pruning by binning area not implemented\n");
        return kPruneNotImplemented;
    }
    if (mol->search.searchFlag == 0 || mol->search.saveInPropArc != 0)
        printMsg("  Keeping %d conformations.  (%d original)\n", keptCount(list), start);
    return kPruneOk;
}

}  // namespace zq::conformers
