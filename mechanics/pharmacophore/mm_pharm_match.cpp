// The pharmacophore match step of a mechanics job: the molecule's centres against its template, the best
// match recorded as the PHARM_MATCH records of its property list.
#include "mechanics/pharmacophore/mm_pharm_match.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "mechanics/alignment/align_centres.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/pharmacophore/cfd_matching.h"
#include "mechanics/pharmacophore/molecule_centres.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

using zq::molecule::mmPrintLevel;

namespace zq::pharmacophore {

namespace {

// Matches a molecule against its template in one of two ways, chosen by a flag in
// matchMmPharmacophore: matchCfdTemplate runs typed centres against a parsed record,
// matchStructureTemplate fits mapped atoms and segment centroids onto template points. When
// recording is asked for, both hand their best fit to recordPharmMatch, which adds it, puts it in
// place of a weaker one or drops it. The parsed record stays in the molecule's pharmState between
// calls with its radii unscaled; a scaled run changes them and undoes that afterwards. Results
// live in the molecule's property list, from which copyPharmMatchRecords carries them to another
// molecule.
constexpr int kSegmentType = 1;  // the template table's segment entries

// Owns the parsed record on behalf of the molecule: dropping or replacing pharmState releases it,
// so pointers handed out by cachedPharmRecord end with it.
struct CachedPharm : MmPharmState {
    PharmRecord* record = nullptr;
    ~CachedPharm() override { releasePharm(record); }
};

size_t at(int i) {
    return static_cast<size_t>(i);
}

// Creates the list on first use, so callers that write need no check of their own.
MmPropList* propsOf(MmMolecule* mol) {
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    return mol->propList.get();
}

// The molecule's own list only: an empty list must not fall through to the global one.
double ownReal(MmMolecule* mol, const char* name, double fallback) {
    if (!mol->propList || mol->propList->empty() || !findProp(mol->propList.get(), name)) return fallback;
    return getPropReal(name, 1, 1, 0, mol->propList.get());
}

// Writes one match with the coordinates the molecule has at this moment; count is the total
// including this match and is worked out by the caller.
void appendRow(MmMolecule* mol, const PharmMatchRow& best, int count) {
    MmPropList* list = propsOf(mol);
    // The score has to stay first: recordPharmMatch reads it back as value 1 of
    // PHARM_MATCH_SCORES.
    const double scores[5] = {best.score, best.deviation, static_cast<double>(best.matched), best.overlap,
                              static_cast<double>(best.mirrored)};
    setPropVector("PHARM_MATCH_COORDS", 3 * mol->nAtoms, mol->coords.data(), list);
    setPropVector("PHARM_MATCH_SCORES", 5, scores, list);
    // Matches from matchStructureTemplate carry no map, so they write no PHARM_MATCH_MAPS record.
    if (!best.map.empty())
        setPropVector("PHARM_MATCH_MAPS", static_cast<int>(best.map.size()), best.map.data(), list);
    setPropVector("PHARM_MATCH_ROTX", 16, best.transform, list);
    const double c = count;
    addPropToList(list, "PHARM_MATCH_COUNT", 1, 1, PROP_REALS, &c, nullptr);
}

}  // namespace

// The cast gives null when there is no state or the state is of another kind. The molecule keeps
// ownership of the record.
const PharmRecord* cachedPharmRecord(const MmMolecule* mol) {
    const auto* cached = mol ? dynamic_cast<const CachedPharm*>(mol->pharmState.get()) : nullptr;
    return cached ? cached->record : nullptr;
}

// The first match is stored whatever its score; a second one joins only if both reach minScore,
// and later ones must reach it too. With minScore 0.5 and a stored 0.3, a new 0.4 replaces it and
// the count stays 1, while a new 0.2 is dropped.
void recordPharmMatch(MmMolecule* mol, const PharmMatchRow& best) {
    const int c = static_cast<int>(ownReal(mol, "PHARM_MATCH_COUNT", 0.0));
    const double t = mol->options.minScore;
    if (c <= 0) {
        appendRow(mol, best, 1);
    } else if (c == 1) {
        const double s = getPropReal("PHARM_MATCH_SCORES", 1, 1, 0, mol->propList.get());
        if (s >= t) {
            if (best.score >= t) appendRow(mol, best, 2);
        } else if (best.score >= s) {
            // The weaker match is removed before the new one is written, so no part of it, such as
            // a map the new match lacks, stays behind.
            for (const char* name :
                 {"PHARM_MATCH_COORDS", "PHARM_MATCH_SCORES", "PHARM_MATCH_MAPS", "PHARM_MATCH_ROTX"})
                deleteProp(name, mol->propList.get());
            appendRow(mol, best, 1);
        }
    } else if (best.score >= t) {
        appendRow(mol, best, c + 1);
    }
}

// Each target record is deleted even when the source has none, so the target ends up with the
// source's results and no older ones. The two molecules must differ, because the deletion comes
// before the lookup.
void copyPharmMatchRecords(const MmMolecule* from, MmMolecule* to) {
    for (const char* name : {"PHARM_MATCH_COORDS", "PHARM_MATCH_SCORES", "PHARM_MATCH_MAPS", "PHARM_MATCH_ROTX",
                             "PHARM_MATCH_COUNT"}) {
        if (to->propList) deleteProp(name, to->propList.get());
        // findProp would fall back to the global list for an empty one.
        const MmProp* p = from->propList && !from->propList->empty() ? findProp(from->propList.get(), name)
                                                                     : nullptr;
        if (p) propsOf(to)->props.push_back(std::make_unique<MmProp>(*p));
    }
}

namespace {

// Returns the number of matches, 0 for a check that succeeds, or an error code. The template table
// is read only while no record is cached, so a changed template takes effect here only once
// pharmState has been dropped.
int matchCfdTemplate(MmMolecule* mol, double scale, double* bestScore, int checkOnly, int printLevel,
                     int record) {
    // Factors of 0, 1 or below 0 leave the radii as they are. This also keeps the later division
    // 1.0 / scale away from zero.
    const bool scaling = scale != 0.0 && scale != 1.0 && !(scale < 0.0);
    if (!mol->cfdTable) {
        makeAlignCenters(mol, &mol->cfdTable, printLevel, mol->options.alignSettings[1]);
        if (!mol->cfdTable) return -1;
    } else if (printLevel >= 4) {
        printAlignCenters(mol, mol->cfdTable.get());
    }
    // Done on every call, also for a table kept from an earlier one, since the molecule's
    // coordinates may have changed in between.
    placeCfdCentres(mol, mol->cfdTable.get(), nullptr);

    auto* cached = dynamic_cast<CachedPharm*>(mol->pharmState.get());
    char message[kPharmMessageSize] = "";
    if (!cached) {
        CfdCentreTable* t = mol->templateTable.get();
        if (!t || t->nCentres <= 0) {
            printMsg(" ERROR: No pharmacaphore template read in\n");
            return -2;
        }
        // Scaling works on this copy, so the radii in the template table keep their own values.
        std::vector<CfdCentre> entries(t->centres.begin(), t->centres.begin() + t->nCentres);
        if (scaling)
            for (CfdCentre& e : entries) e.radius *= scale;
        int status = kPharmOk;
        PharmRecord* r = makePharm(static_cast<int>(entries.size()), entries.data(), printLevel, message, &status);
        // A message counts as failure even when a record came back, so that record is released
        // here and never cached.
        if (!r || message[0] != '\0') {
            releasePharm(r);
            // Whatever the parser refuses comes from the template the input gave: bad input, not our fault.
            if (status != kPharmOk && status != kPharmNoMemory) {
                printMsg(" Pharmacophore template refused: %s\n", message);
                mol->exitReason = message;
                return kPharmTemplateRefused;
            }
            printMsg(" Internal error in pharmacaphore generation: %s\n", message);
            return -1;
        }
        auto holder = std::make_unique<CachedPharm>();
        holder->record = r;
        cached = holder.get();
        // The move hands over the same object, so cached still points to it. A state of another
        // kind held before is replaced.
        mol->pharmState = std::move(holder);
    } else if (scaling && modPharmRads(cached->record, scale) != 0) {
        printMsg(" Internal error in pharmacaphore matching: radius scale %g refused\n", scale);
        return -1;
    }
    PharmRecord* r = cached->record;
    // The cached record reports at this call's level, not at that of the call that made it.
    r->verbose = printLevel;
    const CfdCentreTable& centres = *mol->cfdTable;
    int count = 0;
    // A check run adds 100 to the mode, so mode 2 is passed as 102.
    const int code = getCfdMatches(r, centres.nCentres, centres.centres.data(),
                                   mol->options.alignSettings[0] + (checkOnly ? kPharmCheckOnly : 0), 1,
                                   (mol->flags3 & kMm3MatchEnantiomers) ? 1 : 0, &count, message);
    // Brings the radii back to their unscaled size, including those scaled while the record was
    // being built. It stands before the error check so that a failed match leaves the cached
    // record unscaled too; otherwise the next factor would multiply onto this one.
    if (scaling) modPharmRads(r, 1.0 / scale);
    if (code != 0 || message[0] != '\0') {
        // During a check at the molecule's print level 0, code 8 is an expected answer and is
        // returned without a message.
        if (checkOnly && code == 8 && mmPrintLevel(mol) == 0) return -8;
        printMsg(" Internal error in pharmacaphore matching: %s (%d)\n", message, code);
        return code > 0 ? -code : -1;
    }
    if (checkOnly) return 0;

    if (printLevel > 0) printMsg("\n Found %d matches:\n", count);
    int best = -1;
    double bestValue = 0.0;
    std::vector<int> map(at(r->nEntries));
    for (int k = 0; k < count; ++k) {
        double score = 0.0, deviation = 0.0;
        int matched = 0;
        // A match that cannot be read ends the loop; the best of those read before it still
        // counts.
        if (getAlignRotx3(r, k, &score, &deviation, &matched, nullptr, map.data(), nullptr, nullptr) != 0)
            break;
        if (printLevel > 1) {
            printMsg("    %4d : %9.3f %10.3g %4d {", k + 1, score, deviation, matched);
            for (int e = 0; e < r->nEntries; ++e) {
                if (map[at(e)] == -1)
                    printMsg(" %2s ", "**");
                else
                    printMsg(" %2d ", map[at(e)] + 1);
            }
            printMsg("}\n");
        }
        // The first match is taken whatever its score, and on a tie the earlier one stays.
        if (best < 0 || score > bestValue) {
            best = k;
            bestValue = score;
        }
    }
    if (bestScore) *bestScore = best >= 0 ? bestValue : 0.0;
    if (record && best >= 0) {
        PharmMatchRow row;
        int mirrored = 0;
        // Read again because map now holds the last match looked at, not the best one, and because
        // the transform, overlap and mirror flag were not fetched in the loop.
        getAlignRotx3(r, best, &row.score, &row.deviation, &row.matched, row.transform, map.data(),
                      &row.overlap, &mirrored);
        row.mirrored = mirrored;
        row.map.assign(map.begin(), map.end());
        recordPharmMatch(mol, row);
    }
    return count;
}

// Tries every stored template map, each a list of molecule atoms for the template points. Returns
// the number of maps that fitted, or 1 at the first fit when nothing is to be recorded.
int matchStructureTemplate(MmMolecule* mol, double scale, int printLevel, int record) {
    const CfdCentreTable* t = mol->templateTable.get();
    if (!t) {
        printMsg("ERROR: no 'external strucure/pharmacaphore set\n");
        return -1;
    }
    try {
        const int nPoints = t->nTemplatePoints;
        std::vector<int> segments;
        for (int c = 0; c < t->nCentres; ++c)
            if (t->centres[at(c)].type == kSegmentType) segments.push_back(c);
        const int nSeg = static_cast<int>(segments.size());
        // Points come first and segment centroids after them in all arrays. With 5 points and 2
        // segments n is 7, and the second centroid has index 6, coordinates 18 to 20.
        const int n = nPoints + nSeg;
        std::vector<double> first(3 * at(n)), radii(at(n)), weights(at(n));
        std::vector<int> priorities(at(n), 1);
        std::vector<std::vector<int>> members(at(nSeg));
        double segmentWeight = 0.0, allWeight = 0.0;
        for (int p = 0; p < nPoints; ++p) {
            const CfdTemplatePoint& q = t->templatePoints[at(p)];
            first[3 * at(p)] = q.x;
            first[3 * at(p) + 1] = q.y;
            first[3 * at(p) + 2] = q.z;
            radii[at(p)] = scale != 0.0 ? q.value1 * scale : q.value1;
            weights[at(p)] = q.value2;
            allWeight += q.value2;
        }
        for (int s = 0; s < nSeg; ++s) {
            const CfdAtomList& list = t->centreAtoms[at(segments[at(s)])];
            // Atom numbers outside the template points are left out, so a segment can end up with
            // no members; its centroid is then the origin on both sides.
            for (int k = 0; k < std::min(list.atomCount, kMmMaxCentreAtoms); ++k)
                if (list.atoms[k] >= 0 && list.atoms[k] < nPoints) members[at(s)].push_back(list.atoms[k]);
            double mean[3] = {0, 0, 0};
            for (int m : members[at(s)])
                for (int d = 0; d < 3; ++d)
                    mean[d] += first[3 * at(m) + at(d)] / static_cast<double>(members[at(s)].size());
            double radius = 0.0;
            for (int m : members[at(s)]) {
                double d2 = 0.0;
                for (int d = 0; d < 3; ++d)
                    d2 += (first[3 * at(m) + at(d)] - mean[d]) * (first[3 * at(m) + at(d)] - mean[d]);
                // The radius reaches from the centroid to the far edge of the widest member:
                // distances 1.5 and 1.0 with value1 0.5 and 1.2 give the larger of 2.0 and 2.2.
                radius = std::max(radius, std::sqrt(d2) + t->templatePoints[at(m)].value1);
            }
            const size_t i = at(nPoints + s);
            for (int d = 0; d < 3; ++d) first[3 * i + at(d)] = mean[d];
            radii[i] = scale != 0.0 ? radius + scale : radius;
            weights[i] = 1.0;
            segmentWeight += 1.0;
            allWeight += 1.0;
        }
        // Factors that bring the weights to a sum of 1: two segments give 0.5, and five points of
        // weight 1 with those two segments give 1/7. A zero sum falls back to 1.
        const double segScale = segmentWeight != 0.0 ? 1.0 / segmentWeight : 1.0;
        const double allScale = allWeight != 0.0 ? 1.0 / allWeight : 1.0;
        std::vector<double> moving(3 * at(n)), work1(3 * at(n)), work2(3 * at(n));
        std::vector<uint8_t> work3(at(n));
        const int nMaps = t->nTemplateMaps;
        auto atomOf = [&](int map, int p) { return t->templateMaps[at(map) * at(nPoints) + at(p)]; };
        // Block k: the template centres after the blocks of the earlier segments, as many as segment k has.
        auto sameGroup = [&](int a, int b) {
            // Order inside a block does not matter: for a block of two, atoms (4,7) and (7,4)
            // agree, (4,7) and (4,8) do not. Points beyond the last block are not compared, and
            // without segments all maps fall into one group.
            int offset = 0;
            for (int s = 0; s < nSeg; ++s) {
                const int len = static_cast<int>(members[at(s)].size());
                for (int i = offset; i < offset + len && i < nPoints; ++i) {
                    bool found = false;
                    for (int j = offset; j < offset + len && j < nPoints && !found; ++j)
                        found = atomOf(a, i) == atomOf(b, j);
                    if (!found) return false;
                }
                offset += len;
            }
            return true;
        };
        int aligned = 0;
        double bestValue = -1.0;
        PharmMatchRow best;
        // The second pass runs only when enantiomers are allowed and repeats all maps with the
        // molecule mirrored.
        for (int pass = 0; pass < ((mol->flags3 & kMm3MatchEnantiomers) ? 2 : 1); ++pass) {
            for (int lead = 0; lead < nMaps;) {
                // A group is a run of neighbouring maps that agree with its first one; the same
                // atoms turning up again later start a new group.
                int end = lead + 1;
                while (end < nMaps && sameGroup(lead, end)) ++end;
                for (int map = lead; map < end; ++map) {
                    // Map entries are used directly as atom indices, so each must lie within the
                    // molecule's atoms.
                    for (int p = 0; p < nPoints; ++p)
                        for (int d = 0; d < 3; ++d)
                            moving[3 * at(p) + at(d)] = mol->coords[3 * at(atomOf(map, p)) + at(d)];
                    for (int s = 0; s < nSeg; ++s)
                        for (int d = 0; d < 3; ++d) {
                            double sum = 0.0;
                            for (int m : members[at(s)]) sum += mol->coords[3 * at(atomOf(map, m)) + at(d)];
                            moving[3 * at(nPoints + s) + at(d)] =
                                members[at(s)].empty() ? 0.0
                                                       : sum / static_cast<double>(members[at(s)].size());
                        }
                    // Negating x of points and centroids alike gives the mirror image, so a
                    // transform found in this pass belongs to the mirrored coordinates.
                    if (pass == 1)
                        for (int i = 0; i < n; ++i) moving[3 * at(i)] = -moving[3 * at(i)];
                    double score = 0.0, second = 0.0, transform[16];
                    int passed = 0;
                    // A cheap fit of the centroids alone, made once per group. Maps of a group
                    // differ only in the order of atoms within the blocks, so if the first one's
                    // centroids do not fit, the break drops the whole group and the search goes on
                    // at end.
                    if (map == lead && nSeg > 1) {
                        std::vector<double> segMoving(moving.begin() + 3 * nPoints, moving.end());
                        const int status =
                            searchCenterMatch(nSeg, 4, 1, first.data() + 3 * nPoints, segMoving.data(),
                                              radii.data() + nPoints, priorities.data() + nPoints, nSeg, nSeg,
                                              weights.data() + nPoints, segScale, work1.data(), work2.data(),
                                              work3.data(), &score, &second, transform, &passed, printLevel);
                        if (status != 0) break;
                    }
                    const int status = searchCenterMatch(n, 4, 1, first.data(), moving.data(), radii.data(),
                                                         priorities.data(), n, n, weights.data(), allScale,
                                                         work1.data(), work2.data(), work3.data(), &score,
                                                         &second, transform, &passed, printLevel);
                    // Here only this map is given up, as another order of the same atoms may still
                    // fit.
                    if (status != 0) continue;
                    // Turns a value where low is good into one where high is good, held within 0
                    // to 1: 0.25 becomes 0.75, and 1.3 becomes 0.
                    score = std::min(std::max(1.0 - score, 0.0), 1.0);
                    ++aligned;
                    if (!record) return 1;
                    // Ties keep the earlier fit, so an unmirrored one wins over an equal mirrored
                    // one.
                    if (score > bestValue) {
                        bestValue = score;
                        best.score = score;
                        best.deviation = second;
                        best.matched = passed;
                        best.mirrored = pass;
                        std::copy(transform, transform + 16, best.transform);
                    }
                }
                lead = end;
            }
        }
        // A best score of exactly 0 is not recorded, though its map still counts in the returned
        // number.
        if (bestValue > 0.0 && record) recordPharmMatch(mol, best);
        return aligned;
    } catch (const std::bad_alloc&) {
        printMsg("DEBUG: internal memory error\n");
        return -10;
    }
}

}  // namespace

// Entry point of the step. The score is cleared before anything can fail, so a caller reads 0
// after an early return. Running out of memory gives -10 instead of an exception.
int matchMmPharmacophore(MmMolecule* mol, double scale, double* bestScore, int checkOnly, int printLevel,
                         int record) {
    if (bestScore) *bestScore = 0.0;
    if (!mol) return -1;
    if (printLevel < 0) printLevel = 0;
    try {
        if (mol->flags3 & kMm3StructTemplate) return matchStructureTemplate(mol, scale, printLevel, record);
        return matchCfdTemplate(mol, scale, bestScore, checkOnly, printLevel, record);
    } catch (const std::bad_alloc&) {
        printMsg("DEBUG: internal memory error\n");
        return -10;
    }
}

}  // namespace zq::pharmacophore
