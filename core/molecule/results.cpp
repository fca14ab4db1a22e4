// Engine results kept with a molecule: the kept text streams, their export, the read-back of an analysis or
// molecule folder (texts, archive geometry and energy, property-archive records) and the shown vibration.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"
#include "core/molecule/rigid_fit.h"
#include "core/results/archive_files.h"
#include "core/results/archive_text.h"
#include "core/storage/storage.h"
#include "runtime/keyword_vocab.h"

namespace {

// Stream names and the folder entries that hold them.
struct KeptStream {
    const char* stream;
    const char* entry;
};
// The entry column is also the key under which outputs_ holds each text, so renaming an entry
// changes both what is read from a folder and what the lookups find.
constexpr KeptStream kKeptStreams[] = {
    {"Output", "output"},   {"Output2", "output2"}, {"Archive", "archive"},
    {"PropertyArchive", "proparc"}, {"CSDData", "csddata"}, {"JobLog", "joblog"},
};

constexpr double kPi = 3.14159265358979323846;
constexpr int kModeFrames = 20;           // frames of one vibration cycle at t = +inf steps
constexpr double kModeAmplitude = 0.25;   // Å: the largest atom displacement of a shown mode

bool entryExists(const CFileHandle& handle, const std::string& entry) { return handle.HasEntry(entry); }

}  // namespace

bool CMolecule::IsKeptStream(const std::string& stream) { return !KeptStreamEntry(stream).empty(); }

// Takes the stream name or the entry name in either case: "PropertyArchive" and "PROPARC" both
// give "proparc". A name outside the table gives an empty string, which IsKeptStream and
// SetOutputToStorage take as "not kept".
std::string CMolecule::KeptStreamEntry(const std::string& stream) {
    for (const auto& k : kKeptStreams)
        if (CompareNoCase(stream, k.stream) == 0 || CompareNoCase(stream, k.entry) == 0) return k.entry;
    return std::string();
}

// Null means the stream is not kept; a kept but empty text gives "". The pointer leads into
// outputs_ and the lock ends with the call, so it holds just until that stream is set again or a
// folder read replaces the map.
const char* CMolecule::GetOutputFromStorage(const std::string& stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = outputs_.find(KeptStreamEntry(stream));
    return it == outputs_.end() ? nullptr : it->second.c_str();
}

std::string CMolecule::GetAnalysisLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = outputs_.find(KeptStreamEntry("Archive"));
    return it == outputs_.end() ? std::string() : ArchiveAnalysisLevel(it->second);
}

// Changes the text in memory alone: modified_, the properties and the state of the results stay as
// they were.
bool CMolecule::SetOutputToStorage(const std::string& stream, const std::string& text) {
    const std::string entry = KeptStreamEntry(stream);
    if (entry.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_[entry] = text;
    return true;
}

bool CMolecule::ExportToFile(const std::string& stream, const std::string& path, CMsgStack& msgs) const {
    std::string text;
    {
        // The lock covers the copy alone, so a slow disk does not hold up other users of the
        // molecule while the file is written.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = outputs_.find(KeptStreamEntry(stream));
        if (it == outputs_.end()) {
            msgs.Push(kLevelError, "The molecule keeps no \"" + stream + "\" to export.", "Results", __LINE__);
            return false;
        }
        text = it->second;
    }
    std::string why;
    if (!CUtf8::WriteFileAtomic(path, text, &why)) {
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why + ".", "Results", __LINE__);
        return false;
    }
    return true;
}

bool CMolecule::readKeptStreams(CFileHandle& handle, CMsgStack& msgs) {
    // Filled aside and moved in at the end, so an entry that cannot be read leaves outputs_ as it
    // was. An entry the folder lacks is no error, but its stream is then gone from outputs_ too.
    std::map<std::string, std::string> texts;
    for (const auto& k : kKeptStreams) {
        if (!entryExists(handle, k.entry)) continue;
        std::string bytes;
        if (!handle.ReadEntry(k.entry, bytes, kMaxModelBytes, msgs)) return false;
        texts[k.entry] = std::move(bytes);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_ = std::move(texts);
    return true;
}

// Writes nothing itself: it appends (entry, text) copies to the caller's list, behind whatever
// that list already holds.
void CMolecule::stageKeptStreams(CFileHandle&, std::vector<std::pair<std::string, std::string>>& entries) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& o : outputs_) entries.emplace_back(o.first, o.second);
}

// Needs mutex_ held, and must run before the new coordinates are set, since it reads the old
// positions from the atoms and valences. `coords` has to follow the same order as `before`: real
// atoms, then open valences.
void CMolecule::keepViewAcross(const std::vector<CCenter*>& real, const std::vector<Vec3>& coords) {
    // The engines give the geometry back in a frame of their own (turned and shifted). The view turns with it,
    // so the molecule stays as the user left it on the screen; the coordinates stay the engines', which the
    // modes, dipole and surfaces of the same run are given in.
    std::vector<Vec3> before;
    before.reserve(coords.size());
    for (const CCenter* a : real) before.push_back(a->GetPosition());
    for (const auto& v : valences_) before.push_back(v->GetEnd());
    double r[9];
    Vec3 t;
    // The fit refuses an empty list or lists of unequal length; the view then stays as it is.
    if (!RigidFit(before, coords, r, t)) return;
    // centre' = r centre + t; view turn' = view turn * r^T, so v = scale R' (x' - centre') + translation is unchanged.
    const Vec3 c = center_;
    // Each component needs all three of the old centre, hence the copy in c.
    for (int i = 0; i < 3; ++i) center_[i] = r[i * 3] * c[0] + r[i * 3 + 1] * c[1] + r[i * 3 + 2] * c[2] + t[i];
    double turned[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            // rot_ is a 4 x 4 matrix stored by columns, so row i, column k is at k * 4 + i; r is 3
            // x 3 by rows, so r[j * 3 + k] is already the transposed element.
            for (int k = 0; k < 3; ++k) sum += rot_[k * 4 + i] * r[j * 3 + k];  // (R r^T)_ij
            turned[i * 3 + j] = sum;
        }
    // Written back after all nine sums, because each sum reads the old rot_. The fourth row and
    // column are left alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot_[j * 4 + i] = turned[i * 3 + j];
}

// Returns 1 when the folder was taken in and 0 when it was refused; a refusal leaves the results'
// state and the surfaces untouched.
int CMolecule::ModelRetrieveResults(CFileHandle& handle, CMsgStack& msgs) {
    const int read = retrieveResults(handle, msgs);
    if (read == 1) {
        // Asked for after the read, when the atoms already hold the archive's coordinates, so the
        // results are tied to the geometry they came with and not to the one before it.
        const uint64_t key = ResultsKey();
        std::lock_guard<std::mutex> lock(mutex_);
        // Surfaces computed for another molecule or geometry do not belong to these results.
        if (results_.Analyse(key)) graphics_.DropResults();
    }
    return read;
}

// Works in two stages: read and check everything into locals, then change the molecule. Each
// return of 0 lies in the first stage, so a refused folder leaves the molecule as it was. A new
// check that can fail belongs there too.
int CMolecule::retrieveResults(CFileHandle& handle, CMsgStack& msgs) {
    if (handle.IsNull()) {
        msgs.Push(kLevelError, "No results folder is open.", "Results", __LINE__);
        return 0;
    }
    const std::string folder = handle.GetPath();
    std::map<std::string, std::string> texts;
    for (const auto& k : kKeptStreams) {
        if (!entryExists(handle, k.entry)) continue;
        if (!handle.ReadEntry(k.entry, texts[k.entry], kMaxModelBytes, msgs)) return 0;
    }

    // Held to the end: `real` keeps bare pointers into atoms_, and the atoms compared with the
    // archive must be the ones that are moved afterwards.
    std::lock_guard<std::mutex> lock(mutex_);
    // The engine's atoms: real atoms in order (dummies are not archived), then open valences as hydrogens.
    std::vector<CCenter*> real;
    for (const auto& a : atoms_)
        if (a->GetNumber() > 0) real.push_back(a.get());
    const size_t engineAtoms = real.size() + valences_.size();

    ArchiveGeometry geometry;
    const auto archive = texts.find("archive");
    const bool haveGeometry = archive != texts.end();
    if (haveGeometry) {
        if (!ReadArchiveGeometry(archive->second, folder + "/archive", geometry, msgs)) return 0;
        // Count and elements must match in order. Atoms O, dummy, H with one open valence make
        // engineAtoms 3, and the archive must list 8, 1, 1. Without an archive this check is
        // skipped and the geometry stays.
        bool same = geometry.elements.size() == engineAtoms;
        for (size_t i = 0; same && i < engineAtoms; ++i)
            same = geometry.elements[i] == (i < real.size() ? real[i]->GetNumber() : 1);
        if (!same) {
            msgs.Push(kLevelError,
                      Format("The results in \"%s\" are not this molecule's: their archive holds %zu atoms, the "
                             "molecule %zu, or their elements differ. Nothing was changed.",
                             folder.c_str(), geometry.elements.size(), engineAtoms),
                      "Results", __LINE__);
            return 0;
        }
    }
    std::vector<CProperty> results;
    const auto proparc = texts.find("proparc");
    if (proparc != texts.end()) {
        // A damaged property archive costs its properties only; the message says so.
        CMsgStack local;
        if (!ReadPropertyArchive(proparc->second, static_cast<int>(engineAtoms), folder + "/proparc", results, local)) {
            msgs.Copy(local);
            results.clear();
        } else {
            msgs.Copy(local);
        }
    }
    if (haveGeometry && geometry.hasEnergy) results.emplace_back("ENERGY", -1, geometry.energy);

    // Everything was read: now the molecule changes.
    if (haveGeometry) {
        // Has to come before the two loops below, which overwrite the positions it fits from.
        keepViewAcross(real, geometry.coords);
        for (size_t i = 0; i < real.size(); ++i) real[i]->SetPosition(geometry.coords[i]);
        // The valences' coordinates follow those of the real atoms, hence the offset.
        for (size_t i = 0; i < valences_.size(); ++i) valences_[i]->SetEnd(geometry.coords[real.size() + i]);
    }
    // All old properties of these names go before the first new one is added. Erasing and adding
    // in one loop would drop the first of two new results that share a name.
    for (auto& r : results) {
        props_.erase(std::remove_if(props_.begin(), props_.end(),
                                    [&](const CProperty& p) { return CompareNoCase(p.GetName(), r.GetName()) == 0; }),
                     props_.end());
    }
    for (auto& r : results) props_.push_back(std::move(r));
    // The texts of one run belong together: streams the folder lacks are not kept from an older run.
    outputs_ = std::move(texts);
    // The results are current now, and the molecule holds what its folder does not: a save keeps them.
    modified_ = (modified_ & ~kChangedResults) | kChangedSavedOnly;
    // Phase 0 has sine 0, so the molecule is first shown undisplaced. mode_ is kept;
    // shownModesUnlocked checks it against the rows of the new modes.
    modePhase_ = 0.0;
    return 1;
}

// Looks at the first text property named PROP_KEYWORDS and no further. Words that name no method
// are passed over, and a later match replaces an earlier one of its kind. The Hartree-Fock
// reference is returned when no other method stands beside it; with neither, the result is empty.
std::string CMolecule::GetFrequencyMethod() const {
    std::string reference, method;
    for (const CProperty& p : props_) {
        if (p.IsNumber() || p.GetName() != "PROP_KEYWORDS") continue;
        for (const std::string& word : p.GetTexts()) {
            MethodParts parts;
            if (classifyMethod(word.c_str(), &parts) == kMethodNone) continue;
            // "RHF" says which Hartree-Fock reference the semi-empirical method beside it uses.
            (parts.code == kMethodHartreeFock && !parts.prefix.empty() ? reference : method) = word;
        }
        break;
    }
    return method.empty() ? reference : method;
}

// Takes no lock: GetModeByFreq and IncrementMode call it with mutex_ held, and locking a
// std::mutex again in the same thread is not allowed. The pointer leads into props_ and ends with
// any change to that list. Names must match in case, and text properties are passed over.
const CProperty* CMolecule::FindProperty(const std::string& name) const {
    for (const auto& p : props_)
        if (p.IsNumber() && p.GetName() == name) return &p;
    return nullptr;
}

// Selects the mode nearest to `freq` and returns its number from 1; 0 means none was found and
// mode_ is unchanged. With values 1600, 3650 and 3750, asking for 3700 finds two at distance 50,
// and the earlier one, mode 2, is kept.
int CMolecule::GetModeByFreq(double freq) {
    if (!std::isfinite(freq)) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const CProperty* f = FindProperty("FREQ_VAL");
    if (!f) return 0;
    int best = 0;
    double nearest = 0;
    const std::vector<double>& v = f->GetValues();
    for (size_t i = 0; i < v.size(); ++i) {
        const double d = std::fabs(v[i] - freq);
        // best == 0 lets the first finite distance in whatever its size, since `nearest` holds no
        // real distance yet.
        if (std::isfinite(d) && (best == 0 || d < nearest)) best = static_cast<int>(i) + 1, nearest = d;
    }
    if (best != 0) mode_ = static_cast<uint32_t>(best);
    return best;
}

bool CMolecule::IncrementMode(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    const CProperty* f = FindProperty("FREQ_VAL");
    const long long n = f ? static_cast<long long>(f->GetValues().size()) : 0;
    // Summed in 64 bits, so a large step in either direction cannot overflow before the range
    // check.
    const long long m = static_cast<long long>(mode_) + step;
    // Stepping stops at the ends and does not wrap: with 9 modes, a step of 1 from mode 9 gives 10
    // and is refused. From 0, no mode chosen, no step leads anywhere.
    if (mode_ == 0 || m < 1 || m > n) return false;
    mode_ = static_cast<uint32_t>(m);
    return true;
}

// A finite t is a time in cycles: 0.25 sets the phase to a quarter turn, the full swing. An
// infinite t of either sign moves one frame on from the present phase, a twentieth of a cycle. NaN
// is refused.
bool CMolecule::UpdateMode(double t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shownModesUnlocked()) return false;
    if (std::isinf(t))
        modePhase_ = std::fmod(modePhase_ + 2 * kPi / kModeFrames, 2 * kPi);
    else if (std::isfinite(t))
        modePhase_ = std::fmod(2 * kPi * t, 2 * kPi);
    else
        return false;
    return true;
}

// The modes table if the chosen mode can be shown, else null; mutex_ must be held. Rows are modes
// and columns are x, y, z per engine atom, so 3 engine atoms need exactly 9 columns. A table of
// another width cannot be matched to the atoms and is refused.
const CProperty* CMolecule::shownModesUnlocked() const {
    if (!results_.IsCurrent()) return nullptr;  // modes of another geometry
    const CProperty* modes = nullptr;
    for (const auto& p : props_)
        if (p.GetName() == "NORMAL_MODES" && p.IsNumber()) modes = &p;
    if (mode_ == 0 || !modes || static_cast<int>(mode_) > modes->GetRows()) return nullptr;
    // The engine's atoms: real atoms in order (dummies are not among them), then open valences as hydrogens.
    size_t engine = valences_.size();
    for (const auto& a : atoms_) engine += a->GetNumber() > 0;
    return static_cast<size_t>(modes->GetCols()) == 3 * engine ? modes : nullptr;
}

// Gives one offset per entry of atoms_ and of valences_ at the present phase; mutex_ must be held.
// On false both lists are empty.
bool CMolecule::modeOffsetsUnlocked(std::vector<Vec3>& atoms, std::vector<Vec3>& valences) const {
    atoms.clear();
    valences.clear();
    const CProperty* modes = shownModesUnlocked();
    if (!modes) return false;
    const size_t engine = static_cast<size_t>(modes->GetCols()) / 3;
    const int row = static_cast<int>(mode_) - 1;
    const auto displacement = [&](size_t e) {
        const int c = static_cast<int>(3 * e);
        return Vec3{modes->GetRawValue(row, c), modes->GetRawValue(row, c + 1), modes->GetRawValue(row, c + 2)};
    };
    double largest = 0;
    for (size_t e = 0; e < engine; ++e) {
        const Vec3 d = displacement(e);
        largest = std::max(largest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    // A row without any movement would otherwise be divided by zero in the scale below.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    // Scaled by the largest displacement, so modes of any normalisation swing equally far. If the
    // largest is 0.5, f is 0.5 at full swing: that atom moves 0.25 Å and one with 0.1 moves 0.05
    // Å.
    const double f = kModeAmplitude * std::sin(modePhase_) / largest;
    const auto scaled = [f](const Vec3& d) { return Vec3{f * d[0], f * d[1], f * d[2]}; };
    size_t e = 0;
    atoms.assign(atoms_.size(), Vec3{0, 0, 0});
    // `e` counts engine atoms and `i` all atoms: a dummy keeps its zero offset and uses up no
    // columns. The valence loop carries on with the same `e`, so the two loops cannot change
    // places.
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (atoms_[i]->GetNumber() > 0) atoms[i] = scaled(displacement(e++));
    valences.reserve(valences_.size());
    for (size_t i = 0; i < valences_.size(); ++i) valences.push_back(scaled(displacement(e++)));
    return true;
}

// Zero for a dummy, for an index out of range and when no mode can be shown. Each call works out
// the whole mode again.
Vec3 CMolecule::GetModeOffset(size_t atom) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Vec3> atoms, valences;
    if (!modeOffsetsUnlocked(atoms, valences) || atom >= atoms.size()) return {0, 0, 0};
    return atoms[atom];
}

Vec3 CMolecule::GetValenceModeOffset(size_t valence) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Vec3> atoms, valences;
    if (!modeOffsetsUnlocked(atoms, valences) || valence >= valences.size()) return {0, 0, 0};
    return valences[valence];
}

// Collects the bond counts under the lock, asks the library without it, then locks again to store
// the charges.
bool CMolecule::UpdateDefaultFormalCharges(CMsgStack& msgs) {
    // Bond counts per atom in ZQMin's order: single, aromatic, double, 2.5, triple, quadruple, extra.
    std::vector<std::array<int, 7>> counts;
    std::vector<int> elements;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts.assign(atoms_.size(), {});
        for (const auto& a : atoms_) elements.push_back(a->GetNumber());
        // Slots 3 (2.5) and 6 (extra) are not filled here, and a type without a case of its own
        // counts as single.
        const auto slot = [](int type) {
            switch (type) {
                case kBondAromatic: return 1;
                case kBondDouble: return 2;
                case kBondTriple: return 4;
                case kBondQuadruple: return 5;
                default: return 0;
            }
        };
        for (const auto& b : bonds_) {
            const int s = slot(b->GetType());
            ++counts[static_cast<size_t>(IndexOf(b->GetCenterA()))][static_cast<size_t>(s)];
            ++counts[static_cast<size_t>(IndexOf(b->GetB()))][static_cast<size_t>(s)];
        }
        // An open valence counts as a single bond: a carbon with one double bond and two open
        // valences gets 2, 0, 1, 0, 0, 0, 0.
        for (const auto& v : valences_) ++counts[static_cast<size_t>(IndexOf(v->GetCenterA()))][0];
    }
    std::vector<double> charges(elements.size(), 0.0);
    bool ok = true;
    for (size_t i = 0; ok && i < elements.size(); ++i)
        ok = minLibrary.DefaultFormalCharge(elements[i], counts[i].data(), charges[i], msgs);
    // One failure clears every charge, so the molecule does not end up with some atoms worked out
    // and others not.
    if (!ok) std::fill(charges.begin(), charges.end(), 0.0);
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounded by both sizes, as the lock was released in between and the number of atoms may have
    // changed.
    for (size_t i = 0; i < atoms_.size() && i < charges.size(); ++i) atoms_[i]->SetDefaultFormalCharge(charges[i]);
    return ok;
}

bool MoleculeNeedsAnalysis(const CMolecule* m) {
    if (!m || m->NumberOfAtoms() == 0) return false;
    // Pending results settle it before the archive is looked at, since its text may describe the
    // molecule before the edit.
    if (!m->ResultsCurrent()) return true;
    return ArchiveTextNeedsAnalysis(m->GetOutputFromStorage("Archive"));
}
