// Graphics jobs and their answers in an analysis folder's "Graphics/", and the surfaces kept in a molecule
// folder's "Graphics/" (formats in core/results/README.md).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/token_text.h"
#include "core/results/archive_text.h"
#include "core/results/graphics.h"
#include "runtime/decimal_number.h"

namespace {

// The job's file name also tells ImportCompleted which job ran: its presence means grids were
// asked for, so a missing answer is reported as a failure and not passed over.
constexpr const char* kOrbitalsJob = "orbitals.job";
constexpr const char* kPotentialJob = "potential.job";
constexpr const char* kStateFile = "graphics";
constexpr const char* kStateHeader = "ZQGRAPHICS-STATE 1";
// The three limits below are checked while loading. The byte limit (1 << 20, or 1048576) is tested
// before the file is read into memory, the other two as each surface block starts.
constexpr size_t kMaxStateBytes = 1 << 20;
constexpr size_t kMaxSurfaces = 1000;
constexpr size_t kMaxTextBytes = 256;

// An existing folder counts as success, so repeated saves and exports can call this freely. One
// mkdir creates one level, so the parent folder must already be there.
bool ensureFolder(const std::string& folder, CMsgStack& msgs) {
    struct stat st;
    if (CUtf8::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (CUtf8::mkdir(folder) == 0) return true;
    msgs.Push(kLevelError, Format("Cannot create the folder \"%s\": %s.", folder.c_str(), std::strerror(errno)), __FILE__,
              __LINE__);
    return false;
}

// The atomic write is meant to leave a reader with the old bytes or the new ones, not a
// half-written job or settings file. The reason for a failure goes to the message stack.
bool writeFile(const std::string& path, const std::string& bytes, CMsgStack& msgs) {
    std::string why;
    if (CUtf8::WriteFileAtomic(path, bytes, &why)) return true;
    msgs.Push(kLevelError, Format("Cannot write \"%s\": %s.", path.c_str(), why.c_str()), __FILE__, __LINE__);
    return false;
}

bool isFile(const std::string& path) {
    struct stat st;
    return CUtf8::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether something (a link too) has the name: the readers then say what is wrong with it.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A "Graphics" folder that is a link is refused, as the other kept entries are: nothing is read through it.
bool refuseLinkedFolder(const std::string& folder, CMsgStack& msgs) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    msgs.Push(kLevelError, Format("Cannot read \"%s\": it is a link, and links are not followed.", folder.c_str()),
              __FILE__, __LINE__);
    return true;
}

// A file's bytes, refusing a link (links are not followed) or one larger than `maxBytes` before reading it.
bool readFile(const std::string& path, size_t maxBytes, std::string& bytes, CMsgStack& msgs) {
    // The braces zero the struct, so when lstat fails the link test below sees a mode of 0 and the
    // message becomes "it is not a file". A missing path is therefore reported that way too.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        msgs.Push(kLevelError, Format("Cannot read \"%s\": %s.", path.c_str(),
                                      S_ISLNK(st.st_mode) ? "it is a link, and links are not followed" : "it is not a file"),
                  __FILE__, __LINE__);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        msgs.Push(kLevelError, Format("Cannot read \"%s\": %lld bytes is more than %zu.", path.c_str(),
                                      static_cast<long long>(st.st_size), maxBytes),
                  __FILE__, __LINE__);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A stream that could not be opened carries the fail bit without end-of-file, and this test
    // turns it into an error. An empty file that did open passes with empty bytes.
    if (!in.good() && !in.eof()) {
        msgs.Push(kLevelError, Format("Cannot read \"%s\".", path.c_str()), __FILE__, __LINE__);
        return false;
    }
    return true;
}

// The job type is one of two: the orbital type takes orbital surfaces, and any other takes both
// potential maps and plain densities, because a map needs the density grid as well.
bool forJob(const CSurface& s, SurfaceType jobType) {
    if (jobType == kSurfaceOrbital) return s.GetType() == kSurfaceOrbital;
    return s.GetType() == kSurfacePotentialMap || s.GetType() == kSurfaceDensity;
}

}  // namespace

// Writes one job file covering the pending surfaces of one kind: the grid box first, then a line
// for each grid wanted, then "end". Nothing is written when no such surface is pending or there
// are no atoms. The surfaces stay pending, and ImportCompleted later fills them.
bool CGraphics::exportJob(const std::string& folder, const char* kind, SurfaceType type, CMsgStack& msgs) const {
    std::unique_lock<std::mutex> lock;
    // An owner without a mutex leaves the lock empty, and the method then runs unlocked. With one,
    // it is held to the end, also during the owner_.atoms call, so that callback must not take the
    // same non-recursive mutex again.
    if (owner_.mutex) lock = std::unique_lock<std::mutex>(*owner_.mutex);
    std::vector<std::string> lines;
    for (const auto& s : surfaces_) {
        if (!s->IsPending() || !forJob(*s, type)) continue;
        if (type == kSurfaceOrbital) lines.push_back("orbital " + s->GetOrbital() + " " + s->AnswerFiles()[0]);
        else lines.push_back("density density.cube");
        if (s->GetType() == kSurfacePotentialMap) lines.push_back("potential potential.cube");
    }
    // Sorting brings equal lines together so that unique can drop them, and a grid shared by
    // several surfaces is asked for once. A pending density and a pending map give density,
    // density, potential, which becomes one density line and one potential line.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    if (lines.empty()) {
        msgs.Push(kLevelError, Format("No %s surface is waiting to be computed.", kind), __FILE__, __LINE__);
        return false;
    }
    // The grid box: the atoms' bounding box (bohr) and the margin, the spacing grown until it fits.
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    size_t atoms = 0;
    if (owner_.atoms) {
        std::vector<int> numbers;
        std::vector<Vec3> positions;
        owner_.atoms(numbers, positions);
        atoms = positions.size();
        for (size_t i = 0; i < atoms; ++i)
            for (int c = 0; c < 3; ++c) {
                // Positions are scaled to bohr here, so the box, margin and spacing written to the
                // job share that unit. The inverted start values of lo and hi make the first atom
                // set both.
                const double x = positions[i][c] * kArchiveBohrPerAngstrom;
                lo[c] = std::min(lo[c], x), hi[c] = std::max(hi[c], x);
            }
    }
    // Without this return the box would keep its start values of 1e300 and -1e300, and the counts
    // below would be meaningless.
    if (atoms == 0) {
        msgs.Push(kLevelError, Format("The %s job needs a molecule with atoms.", kind), __FILE__, __LINE__);
        return false;
    }
    double spacing = kDefaultGridSpacing;
    int counts[3];
    for (;;) {
        bool fits = true;
        for (int c = 0; c < 3; ++c) {
            // The added 1 turns intervals into points. A box of 4 bohr with a margin of 3 is 10
            // long: at spacing 0.5 that is 20 intervals and 21 points, and after one growth step
            // to 0.625 it is 16 intervals and 17 points.
            counts[c] = static_cast<int>(std::ceil((hi[c] - lo[c] + 2 * kDefaultGridMargin) / spacing)) + 1;
            fits = fits && counts[c] <= kMaxGridPointsPerAxis;
        }
        if (fits) break;
        // One spacing serves all three axes, so a molecule long in one direction coarsens the
        // other two as well. The counts are worked out again from the new spacing on the next
        // pass.
        spacing *= 1.25;
    }
    std::string text = "ZQGRAPHICS 1\n";
    text += Format("kind %s\nmargin %.4f\nspacing %.4f\n", kind, kDefaultGridMargin, spacing);
    text += Format("origin %.6f %.6f %.6f\n", lo[0] - kDefaultGridMargin, lo[1] - kDefaultGridMargin,
                   lo[2] - kDefaultGridMargin);
    text += Format("counts %d %d %d\n", counts[0], counts[1], counts[2]);
    for (const auto& l : lines) text += l + "\n";
    text += "end\n";
    return ensureFolder(folder, msgs) &&
           writeFile(folder + "/" + (type == kSurfaceOrbital ? kOrbitalsJob : kPotentialJob), text, msgs);
}

bool CGraphics::ExportPendingMOs(const std::string& folder, CMsgStack& msgs) const {
    return exportJob(folder, "orbitals", kSurfaceOrbital, msgs);
}

bool CGraphics::ExportPendingElpotMap(const std::string& folder, CMsgStack& msgs) const {
    return exportJob(folder, "potential", kSurfacePotentialMap, msgs);
}

// Reads a grid once and shares it between the surfaces that name it. The cache key is the bare
// file name without the folder, so a cached grid is handed out without looking at the path. A
// failed read stores nothing, and a later call tries the file again.
bool CGraphics::readAnswer(const std::string& path, const std::string& file, std::shared_ptr<const CubeGrid>& grid,
                           CMsgStack& msgs) {
    const auto known = answers_.find(file);
    if (known != answers_.end()) {
        grid = known->second;
        return true;
    }
    auto cube = std::make_shared<CubeGrid>();
    if (!ReadCubeFile(path, *cube, msgs)) return false;
    grid = answers_[file] = std::move(cube);
    return true;
}

// Gives pending surfaces their grids and returns how many were completed. A non-empty `only`
// limits the work to surfaces that need that file, though such a surface still has to find its
// other file too. A surface whose answer is missing or unreadable stays pending, and the loop goes
// on to the next.
int CGraphics::ImportCompleted(const std::string& folder, const std::string& only, CMsgStack& msgs) {
    // The analysis thread answers the jobs while the GUI thread draws the molecule under its lock.
    std::unique_lock<std::mutex> lock;
    if (owner_.mutex) lock = std::unique_lock<std::mutex>(*owner_.mutex);
    if (refuseLinkedFolder(folder, msgs)) return 0;
    // Noted before the loop, since these flags decide both whether a missing answer is an error
    // and whether there is a job file to remove at the end.
    const bool jobs[2] = {isFile(folder + "/" + kOrbitalsJob), isFile(folder + "/" + kPotentialJob)};
    int answered = 0;
    for (const auto& s : surfaces_) {
        const auto files = s->AnswerFiles();
        if (!s->IsPending() || files.empty()) continue;
        if (!only.empty() && std::find(files.begin(), files.end(), only) == files.end()) continue;
        // Grids are collected in locals and moved to the surface after every file has been read. A
        // map whose density reads well but whose potential fails thus keeps its old fields and
        // stays pending.
        std::shared_ptr<const CubeGrid> grids[2];
        bool ok = true;
        for (size_t f = 0; f < files.size() && ok; ++f) {
            const std::string path = folder + "/" + files[f];
            // A cached grid counts as present even when its file is gone. Links and folders count
            // as existing here too, so that the reader is tried instead of the file being called
            // missing.
            if (exists(path) || answers_.count(files[f])) {
                ok = readAnswer(path, files[f], grids[f], msgs);
            } else {
                ok = false;
                // A job that ran and left no answer failed; without a job nothing was asked.
                if (jobs[s->GetType() == kSurfaceOrbital ? 0 : 1])
                    msgs.Push(kLevelError, Format("The surface \"%s\" was not computed: \"%s\" is missing.",
                                                  s->GetText().c_str(), path.c_str()),
                              __FILE__, __LINE__);
            }
        }
        if (!ok) continue;
        s->field_ = grids[0], s->mapped_ = grids[1];
        s->pending_ = false;
        s->modified = 2;
        s->Invalidate();
        ++answered;
    }
    if (answered) SetModified(0x20);
    // A job file stays while any surface of its kind is still pending, so a partial import keeps
    // it for the next call. The number answered plays no part: the file also goes if the surfaces
    // that asked for it no longer exist.
    if (jobs[0] && !IsMOsPending()) CUtf8::remove(folder + "/" + kOrbitalsJob);
    if (jobs[1] && !IsElpotMapPending()) CUtf8::remove(folder + "/" + kPotentialJob);
    return answered;
}

int CGraphics::ImportCompleted(const std::string& folder, const std::string& only) {
    CMsgStack ignored;
    return ImportCompleted(folder, only, ignored);
}

// --- the molecule folder's "Graphics/" -------------------------------------------------------------------------

bool CGraphics::PutAllData(const std::string& folder, CMsgStack& msgs) {
    // The state file is part of the test because an empty list must still overwrite an older save.
    // It then holds the header alone, and the former surfaces do not come back on loading.
    if (surfaces_.empty() && !isFile(folder + "/" + kStateFile)) {
        modified_ = 0;  // nothing to keep: the folder is as the graphics are
        return true;
    }
    if (!ensureFolder(folder, msgs)) return false;
    std::ostringstream out;
    // 17 significant digits are enough for a double to come back from text as exactly the same
    // value.
    out.precision(17);
    out << kStateHeader << "\n";
    std::vector<std::string> files;
    for (const auto& s : surfaces_) {
        // The label and text lines must come first, because LoadAllData creates the surface from
        // them before it accepts a setting. The keys that follow must match those in
        // applySettingValues, and booleans print as 0 or 1, the two values its flag reader
        // accepts.
        out << "surface " << s->GetLabel() << "\ntext " << s->GetText() << "\n";
        out << "pending " << s->IsPending() << "\ndisplay " << s->display << "\nstyle " << s->style << "\niso "
            << s->isoValue << "\nmapProperty " << s->mapProperty << "\nlegendDisplay " << s->legendDisplay
            << "\ngrid " << s->gridDisplay << "\nframeDisplay " << s->frameDisplay << "\nframe " << s->frame
            << "\nbands " << s->bandsState << "\nnumBands " << s->numBands << "\nphaseSwapped " << s->phaseSwapped
            << "\naccessible " << s->accessible << "\ncontourSteps " << s->contourSteps << "\nclipping "
            << s->clippingActive[0] << " " << s->clippingActive[1] << " " << s->clippingActive[2] << "\nclippingFocus "
            << s->clippingFocus << "\nclippingOffset " << s->clippingOffset[0] << " " << s->clippingOffset[1] << " "
            << s->clippingOffset[2] << "\ncentre " << s->centre[0] << " " << s->centre[1] << " " << s->centre[2]
            << "\nslice " << s->sliceOffset << "\nlegend " << s->legendPosition[0] << " " << s->legendPosition[1]
            << "\nrange " << s->rangeDefined << " " << s->rangeMin << " " << s->rangeMax << "\nend\n";
        if (s->IsPending()) continue;
        const auto names = s->AnswerFiles();
        // This order must match AnswerFiles: the first name belongs to the field, the second to
        // the mapped grid. ImportCompleted and LoadAllData fill the surface by the same positions.
        const CubeGrid* grids[2] = {s->GetField(), s->GetMapped()};
        for (size_t f = 0; f < names.size() && f < 2; ++f)
            if (grids[f] && std::find(files.begin(), files.end(), names[f]) == files.end()) {
                if (!writeFile(folder + "/" + names[f], WriteCube(*grids[f], s->GetText()), msgs)) return false;
                files.push_back(names[f]);
            }
    }
    // The settings last, so that they never name a grid that is not in place.
    if (!writeFile(folder + "/" + kStateFile, out.str(), msgs)) return false;
    // A pending surface's grid left by an earlier save is another molecule's: the folder keeps none of it.
    for (const auto& s : surfaces_) {
        // A file in `files` was just written for a computed surface and must survive. If a
        // computed density wrote density.cube and a pending map needs both cubes, only an old
        // potential.cube is removed.
        if (!s->IsPending()) continue;
        for (const auto& name : s->AnswerFiles())
            if (std::find(files.begin(), files.end(), name) == files.end() && isFile(folder + "/" + name))
                CUtf8::remove(folder + "/" + name);
    }
    modified_ = 0;
    return true;
}

namespace {

// The values of one setting line: words between blanks, each one number whole by the decimal rule, so a NUL
// byte or stray characters after a number refuse it rather than end it there.
class SettingValues {
  public:
    explicit SettingValues(const std::string& text) : words_(SplitTokens(text)) {}
    bool next(double& d) {
        return at_ < words_.size() && zq::runtime::readDecimalRealWord(words_[at_++], &d);
    }
    bool next(int& i) {
        long long v = 0;
        // The word is read as a long long and compared with the int range before the cast, so
        // 3000000000 is refused and does not wrap to another number. The bounds test comes first,
        // so running out of words is a plain failure.
        if (at_ >= words_.size() || !zq::runtime::readDecimalIntegerWord(words_[at_++], &v) || v < INT_MIN ||
            v > INT_MAX)
            return false;
        i = static_cast<int>(v);
        return true;
    }
    // Lets a caller refuse surplus words: "style 1 2" reads its one value well but leaves a word
    // over.
    bool done() const { return at_ == words_.size(); }

  private:
    std::vector<std::string> words_;
    size_t at_ = 0;
};

// Reads as many values as the key needs and leaves the check for surplus words to applySetting.
// `known` must be true on entry and is set to false for an unrecognised key.
bool applySettingValues(CSurface& s, const std::string& key, SettingValues& in, bool& known);

// One "key value..." line of a surface block into its field; false for a malformed value or one too many.
bool applySetting(CSurface& s, const std::string& key, const std::string& values) {
    SettingValues in(values);
    bool known = true;
    // An unrecognised key reads none of its words, so the surplus check is skipped for it;
    // otherwise a line with an unfamiliar setting would refuse the whole file.
    return applySettingValues(s, key, in, known) && (!known || in.done());
}

bool applySettingValues(CSurface& s, const std::string& key, SettingValues& in, bool& known) {
    auto flag = [&](bool& b) {
        int v;
        if (!in.next(v) || (v != 0 && v != 1)) return false;
        b = v != 0;
        return true;
    };
    auto finite = [&](double& d) { return in.next(d) && std::isfinite(d); };
    // The value is stored before its range is tested, so a refused line can leave an out-of-range
    // number in the surface. Callers must discard the surface on false, as LoadAllData does by
    // clearing the list.
    auto whole = [&](int& i, int lo, int hi) { return in.next(i) && i >= lo && i <= hi; };
    if (key == "display") return flag(s.display);
    if (key == "style") return whole(s.style, kStyleDots, kStyleContours);
    if (key == "iso") return finite(s.isoValue) && s.isoValue >= 0;
    if (key == "mapProperty") return whole(s.mapProperty, -1000, 1000);
    if (key == "legendDisplay") return whole(s.legendDisplay, -1000, 1000);
    if (key == "grid") return whole(s.gridDisplay, -1000, 1000);
    if (key == "frameDisplay") return whole(s.frameDisplay, -1000, 1000);
    if (key == "frame") return whole(s.frame, -1000000, 1000000);
    if (key == "bands") return flag(s.bandsState);
    if (key == "numBands") return whole(s.numBands, 1, 1000);
    if (key == "phaseSwapped") return flag(s.phaseSwapped);
    if (key == "accessible") return flag(s.accessible);
    if (key == "contourSteps") return whole(s.contourSteps, 1, 1000);
    if (key == "clipping") return flag(s.clippingActive[0]) && flag(s.clippingActive[1]) && flag(s.clippingActive[2]);
    if (key == "clippingFocus") return whole(s.clippingFocus, -1, 2);
    if (key == "clippingOffset")
        return finite(s.clippingOffset[0]) && finite(s.clippingOffset[1]) && finite(s.clippingOffset[2]);
    if (key == "centre") return finite(s.centre[0]) && finite(s.centre[1]) && finite(s.centre[2]);
    if (key == "slice") return finite(s.sliceOffset);
    if (key == "legend") return finite(s.legendPosition[0]) && finite(s.legendPosition[1]);
    if (key == "range") {
        double lo, hi;
        // The range is kept as floats, whose largest value is about 3.4e38. Stopping at 3e38 keeps
        // both casts finite: 1e39 is a fine double but would not fit.
        if (!flag(s.rangeDefined) || !finite(lo) || !finite(hi) || std::fabs(lo) > 3e38 || std::fabs(hi) > 3e38)
            return false;
        s.rangeMin = static_cast<float>(lo), s.rangeMax = static_cast<float>(hi);
        return true;
    }
    known = false;  // a later version's setting: ignored
    return true;
}

}  // namespace

// Replaces the surfaces with those saved in the folder. A missing state file means no surfaces and
// is a success. A malformed one leaves the list empty and returns false, while an unreadable grid
// also returns false but keeps the surfaces, so false does not mean that nothing was loaded.
bool CGraphics::LoadAllData(const std::string& folder, CMsgStack& msgs) {
    surfaces_.clear();
    // The cache knows grids by file name alone, so without this a grid from the previous folder
    // would be taken for the new folder's file of the same name.
    answers_.clear();
    stepFrom_ = MOStep();
    modified_ = 0;
    const std::string path = folder + "/" + kStateFile;
    if (refuseLinkedFolder(folder, msgs)) return false;
    if (!exists(path)) return true;
    std::string bytes;
    if (!readFile(path, kMaxStateBytes, bytes, msgs)) return false;
    // One bad line discards the surfaces read so far too, so a damaged file is not half applied.
    // `open` dangles after the clear, which is why every use returns at once.
    auto refuse = [&](size_t line, const std::string& why) {
        msgs.Push(kLevelError, Format("Cannot read the surfaces in \"%s\", line %zu: %s.", path.c_str(), line, why.c_str()),
                  __FILE__, __LINE__);
        surfaces_.clear();
        return false;
    };
    std::istringstream text(bytes);
    std::string line;
    size_t number = 0;
    if (!std::getline(text, line) || (++number, line != kStateHeader)) return refuse(1, "it does not start with the header");
    // Runs parallel to surfaces_ and holds the file's word on each surface. The surface's own
    // pending_ is not changed until its grids are in place.
    std::vector<bool> pending;
    std::string label;
    CSurface* open = nullptr;
    while (std::getline(text, line)) {
        ++number;
        if (line.empty()) continue;
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        // Just the first blank separates key from value, so blanks inside a label or text are
        // kept. A line without a blank, such as "end", is all key.
        const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (!open) {
            if (key == "surface" && !rest.empty() && rest.size() <= kMaxTextBytes) label = rest;
            else if (key == "text" && !label.empty() && rest.size() <= kMaxTextBytes) {
                if (surfaces_.size() >= kMaxSurfaces) return refuse(number, "too many surfaces");
                if (GetSurface(label)) return refuse(number, "a surface label is repeated");
                surfaces_.push_back(std::make_unique<CSurface>(label, rest));
                // The vector holds pointers, so this address stays good when later surfaces make
                // surfaces_ grow.
                open = surfaces_.back().get();
                pending.push_back(open->IsPending());
            } else return refuse(number, "a surface must start with its label and text");
            continue;
        }
        if (key == "end") {
            // Clearing the label forces the next block to bring its own "surface" line; a lone
            // "text" line would otherwise reuse the old label.
            open = nullptr, label.clear();
            continue;
        }
        if (key == "pending") {
            SettingValues values(rest);
            int v;
            if (!values.next(v) || (v != 0 && v != 1) || !values.done())
                return refuse(number, "bad value of \"pending\"");
            // A surface that needs no answer files has nothing to wait for, so "pending 1" is
            // overruled for it.
            pending.back() = v != 0 && !open->AnswerFiles().empty();
        } else if (!applySetting(*open, key, rest)) {
            return refuse(number, "bad value of \"" + key + "\"");
        }
    }
    if (open) return refuse(number, "the last surface has no \"end\"");
    // Grids of the computed surfaces; a bad one leaves its surface pending, to be computed again.
    bool ok = true;
    for (size_t i = 0; i < surfaces_.size(); ++i) {
        CSurface& s = *surfaces_[i];
        if (pending[i] || s.AnswerFiles().empty()) continue;
        const auto files = s.AnswerFiles();
        std::shared_ptr<const CubeGrid> grids[2];
        bool read = true;
        for (size_t f = 0; f < files.size() && read; ++f) read = readAnswer(folder + "/" + files[f], files[f], grids[f], msgs);
        ok = ok && read;
        // The surface keeps the pending state its constructor gave it, and the loop goes on, so
        // one bad grid does not cost the others theirs.
        if (!read) continue;
        s.field_ = grids[0], s.mapped_ = grids[1], s.pending_ = false;
    }
    return ok;
}
