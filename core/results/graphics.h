// A molecule's graphics: surfaces by label and by text, the orbital and potential-map jobs that compute them,
// the grids they come from and their iso-surfaces. Job and folder formats: core/results/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/base/entity.h"

// A scalar field on a regular grid as a Gaussian cube file gives it; lengths in bohr.
struct CubeGrid {
    Vec3 origin{};
    std::array<Vec3, 3> axis{};  // step vectors along the three grid directions
    std::array<int, 3> count{};
    std::vector<float> values;   // z fastest, then y, then x
    std::vector<int> atomNumbers;
    std::vector<Vec3> atomPositions;

    size_t Index(int i, int j, int k) const { return (static_cast<size_t>(i) * count[1] + j) * count[2] + k; }
    float At(int i, int j, int k) const { return values[Index(i, j, k)]; }
    Vec3 Point(double i, double j, double k) const;
    // Trilinear value at a point; false outside the grid.
    bool Interpolate(const Vec3& p, double& value) const;
};

constexpr size_t kCubeMaxPoints = 64u << 20;  // 256 MB of floats: far beyond any molecule's useful grid
constexpr int kCubeMaxAtoms = 10000;

// Reads Gaussian cube text. False with one message naming `name` when the bytes are not a sound cube: every
// count bounded (atoms, points against the bytes left), every number finite, the axes not degenerate.
bool ReadCube(const char* bytes, size_t size, const std::string& name, CubeGrid& grid, CMsgStack& msgs);
// The same from a file, read a piece at a time: a link or anything but a regular file is refused, and so is
// a file whose size its header's grid cannot account for, before its values are read.
bool ReadCubeFile(const std::string& path, CubeGrid& grid, CMsgStack& msgs);
std::string WriteCube(const CubeGrid& grid, const std::string& title);

// A triangle mesh; positions in the grid's units, normals of unit length pointing to lower values.
struct IsoMesh {
    std::vector<Vec3> vertices, normals;
    std::vector<std::array<int, 3>> triangles;
    std::vector<float> colorValues;  // a mapped property per vertex, when one is mapped
    bool Empty() const { return triangles.empty(); }
};

// The surface where the field equals `iso`, enclosing the points above it. Cells are polygonised face by
// face, each ambiguous face decided by its bilinear saddle, so neighbouring cells agree and the surface is
// closed wherever it stays inside the grid.
IsoMesh MarchingCubes(const CubeGrid& grid, double iso, bool negate = false);
double MeshArea(const IsoMesh& mesh);
double MeshVolume(const IsoMesh& mesh, const Vec3& about);  // enclosed volume for a closed mesh

// What a surface shows; kept in the molecule folder by these numbers.
enum SurfaceType : int { kSurfaceOther = 0, kSurfaceOrbital = 1, kSurfaceDensity = 2, kSurfacePotentialMap = 3 };
// Whether a surface of that type is drawn in `view`, the type of surface the view shows (kSurfaceOrbital in the
// orbital view, kSurfacePotentialMap in the potential map's, kSurfaceOther in every other): the orbital plot
// and the potential map belong to their own views, other surfaces to every view.
constexpr bool DrawnInView(SurfaceType type, SurfaceType view) {
    return (type != kSurfaceOrbital && type != kSurfacePotentialMap) || type == view;
}
// Drawing styles (the context bar's order).
enum SurfaceStyle : int { kStyleDots = 1, kStyleMesh = 2, kStyleSolid = 3, kStyleTransparent = 4, kStyleContours = 5 };

constexpr double kDefaultOrbitalIso = 0.05;    // bohr^-3/2
constexpr double kDefaultDensityIso = 0.002;   // e/bohr^3: about the van der Waals surface
constexpr double kDefaultGridMargin = 5.0;     // bohr
constexpr double kDefaultGridSpacing = 0.25;   // bohr
constexpr int kMaxGridPointsPerAxis = 200;
constexpr double kGridAtomTolerance = 0.005;  // Å: a cube's atoms are written to 1e-6 bohr

class CSurface : public CEntity {
public:
    CSurface(const std::string& label, const std::string& text);

    const std::string& GetText() const { return text_; }
    SurfaceType GetType() const { return type_; }
    const std::string& GetOrbital() const { return orbital_; }  // "HOMO", "LUMO+1", "MO:7"; empty for others
    bool IsPending() const { return pending_; }
    bool HasData() const { return field_ != nullptr; }
    const CubeGrid* GetField() const { return field_.get(); }
    const CubeGrid* GetMapped() const { return mapped_.get(); }
    // The answer files a job for this surface names (core/results/README.md); empty for a surface no job computes.
    std::vector<std::string> AnswerFiles() const;

    // Display settings: stored as given and read back.
    bool display = false;
    int style = kStyleSolid;
    double isoValue = 0;
    int mapProperty = 0, legendDisplay = 0, gridDisplay = 0, frameDisplay = 0, frame = 0;
    bool bandsState = false, phaseSwapped = false, accessible = false;
    int numBands = 10, contourSteps = 10;
    std::array<bool, 3> clippingActive{};
    int clippingFocus = -1;
    std::array<double, 3> clippingOffset{};  // Å from the centre along x, y, z
    Vec3 centre{};                           // Å: the clipping planes' and slice's origin
    double sliceOffset = 0;                  // Å along the slice's normal (z) from the centre
    std::array<double, 2> legendPosition{{0.85, 0.1}};  // viewport fractions of the legend's corner
    bool rangeDefined = false;
    float rangeMin = 0, rangeMax = 0;
    int modified = 0;

    // The drawn meshes: the +iso surface and, for orbitals, the -iso one; rebuilt after a change.
    const IsoMesh& PositiveMesh();
    const IsoMesh& NegativeMesh();
    void Invalidate() { meshesValid_ = false; }
    // The largest distance (Å) of the drawn meshes from a point (Å); 0 without them.
    double Reach(const Vec3& from);

private:
    friend class CGraphics;
    void setOrbital(const std::string& orbital);
    void buildMeshes();

    std::string text_, orbital_;
    SurfaceType type_ = kSurfaceOther;
    bool pending_ = false;
    std::shared_ptr<const CubeGrid> field_, mapped_;
    IsoMesh positive_, negative_;
    Vec3 lo_{}, hi_{};  // the meshes' bounding box (bohr)
    bool meshesValid_ = false;
};

// What a molecule's graphics need of it, handed in by the molecule (a group above this one): its lock, and
// its atoms' atomic numbers and positions (Å), read with that lock held.
struct CGraphicsOwner {
    std::mutex* mutex = nullptr;
    std::function<void(std::vector<int>& numbers, std::vector<Vec3>& positions)> atoms;
};

class CGraphics {
public:
    explicit CGraphics(CGraphicsOwner owner = {}) : owner_(std::move(owner)) {}
    CGraphics(const CGraphics&) = delete;
    CGraphics& operator=(const CGraphics&) = delete;

    uint64_t GetModified() const { return modified_; }
    void SetModified(uint64_t bits) { modified_ |= bits; }
    void ClearModified() { modified_ = 0; }

    // Surfaces and their labels.
    size_t NumberOfSurfaces() const { return surfaces_.size(); }
    CSurface* GetSurface(size_t i) const { return i < surfaces_.size() ? surfaces_[i].get() : nullptr; }
    CSurface* GetSurface(const std::string& label) const;
    CSurface* GetSurfaceByText(const std::string& text) const;
    std::string GetSurfaceLabel(int index) const;
    CEntity* EntityByLabel(const std::string& label) const { return GetSurface(label); }
    std::string GenEntityLabel(uint64_t kind) const;  // "Surface%d" with the smallest free n
    // A surface of this text ("HOMO", "LUMO+2", "MO:7", "Density", "Potential Map", or any other text kept
    // as is): computed ones start pending. `centre` (Å) may be null.
    CSurface* AddGraphic(const std::string& text, const std::string& label, const Vec3* centre);
    bool DeleteGraphic(const std::string& label);
    // The molecule changed: every grid describes the molecule that was. Each computed surface keeps its
    // settings but becomes pending (drawn nowhere, saved without a grid, computed again by its next job), and
    // the answers read before are forgotten, so no later job takes an old grid for its own.
    void DropResults();
    // Surfaces whose grid was computed for other atoms than these (atomic numbers, positions in Å; within
    // kGridAtomTolerance) become pending, as DropResults makes them: the number of them.
    int DropForeignResults(const std::vector<int>& numbers, const std::vector<Vec3>& positions);
    bool DeleteGraphicByText(const std::string& text);

    // The orbital plot and the potential map: shown ones without data are pending jobs. A potential map
    // turned on shows its legend. Showing or hiding changes what a save keeps.
    void ToggleMO(bool on);
    void ToggleElpotMap(bool on);
    // Steps the orbital plot along ..., HOMO-1, HOMO, LUMO, LUMO+1, ... within the orbitals 1 to `orbitals`
    // (0: no upper bound known) of a molecule with `occupied` occupied (alpha) orbitals; false, nothing
    // changed, past either end. An orbital not read before becomes a pending job.
    bool IncrementMO(int step, int occupied, int orbitals);
    // While the orbital a step went to is still pending (its job refused or failed): back to the orbital
    // shown before the step, with what a save keeps as it was then. False when there is no such step.
    bool RestoreMO();
    // The orbital plot's orbital ("HOMO", "LUMO+1", "MO:7"); empty without one.
    std::string GetShownOrbital() const;
    bool IsMOsPending() const;
    bool IsElpotMapPending() const;
    // Job files into a "Graphics" folder (made when missing); false with a message. Export and import run on
    // the analysis thread and take the molecule's lock, which their caller must not hold.
    bool ExportPendingMOs(const std::string& folder, CMsgStack& msgs) const;
    bool ExportPendingElpotMap(const std::string& folder, CMsgStack& msgs) const;
    // Reads the answers of every pending surface (or of the one answer file `only`) from a "Graphics" folder:
    // the number of surfaces answered; a bad cube leaves its surface pending with a message.
    int ImportCompleted(const std::string& folder, const std::string& only, CMsgStack& msgs);
    int ImportCompleted(const std::string& folder, const std::string& only);
    // A molecule folder's "Graphics" folder: settings and grids. Load replaces what this object holds (nothing
    // without the folder); a bad settings file gives no surfaces, a bad grid leaves its surface pending, each
    // with a message. Put writes each file as a temporary and renames it, the settings last.
    bool LoadAllData(const std::string& folder, CMsgStack& msgs);
    bool PutAllData(const std::string& folder, CMsgStack& msgs);

    // Settings by label and by text (false when no such surface).
    bool SetSurfaceDisplay(const std::string& label, bool on, CMsgStack& msgs);
    bool SetSurfaceDisplayByText(const std::string& text, bool on, CMsgStack& msgs);
    bool SetSurfaceDisplay(int index, bool on, CMsgStack& msgs);
    bool IsMinMaxDefined(const std::string& label) const;
    bool IsMinMaxDefinedByText(const std::string& text) const;
    bool IsMinMaxDefined(int index) const;
    // Null pointers take the range of the mapped values (or leave it undefined without data).
    bool SetSurfaceRange(const std::string& label, const float* minimum, const float* maximum);
    bool SetSurfaceRangeByText(const std::string& text, const float* minimum, const float* maximum);
    bool GetSurfaceRange(const std::string& label, float& minimum, float& maximum) const;
    bool GetSurfaceRangeByText(const std::string& text, float& minimum, float& maximum) const;
    bool SetSurfaceStyle(const std::string& label, int style);
    bool SetSurfaceStyleByText(const std::string& text, int style);
    void SetOrbitalsStyle(int style);
    int GetOrbitalsStyle() const;  // -1 without an orbital surface
    bool SetSurfaceMapProperty(const std::string& label, int property);
    bool SetSurfaceMapPropertyByText(const std::string& text, int property);
    bool SetSurfaceLegendDisplay(const std::string& label, int value);
    bool SetSurfaceGrid(const std::string& label, int value);
    bool SetSurfaceFrameDisplay(const std::string& label, int value);
    bool SetSurfaceFrameDisplayByText(const std::string& text, int value);
    bool SetSurfaceFrame(const std::string& label, int value);
    bool SetSurfaceBandsState(const std::string& label, bool on);
    bool SetSurfaceBandsStateByText(const std::string& text, bool on);
    bool SetSurfaceNumBands(const std::string& label, int count);
    bool SetSurfaceNumBandsByText(const std::string& text, int count);
    bool SwapPhase(const std::string& label);
    bool SetSurfaceIsoValue(const std::string& label, double value);
    bool SetSurfaceIsoValueByText(const std::string& text, double value);
    // The iso value whose surface encloses `percentage` of the field's integral (of its square for orbitals):
    // 0, or -1 without data or for a percentage outside (0, 100).
    int SetSurfaceIsoPercentage(const std::string& label, double percentage);
    bool SetSurfaceAccessible(const std::string& label, bool on);
    bool SetSurfaceContourSteps(const std::string& label, int steps);
    bool SetSurfaceClippingActive(const std::string& label, int index, bool on, const Vec3* centre);
    bool SetSurfaceClippingFocus(const std::string& label, int index);
    bool GetSurfaceClippingActive(const std::string& label, int index) const;
    int GetSurfaceClippingFocus(const std::string& label) const;
    // Drags: the focused clipping plane and the slice move along their normals (Å), the legend by viewport
    // fractions, kept inside the viewport.
    bool MoveClippingPlane(const std::string& label, double distance);
    bool MoveClippingPlane(const std::string& label, int index, double distance);  // plane `index` (0..2)
    bool MoveSlice(const std::string& label, double distance);
    bool MoveLegend(const std::string& label, double dx, double dy);

    // Drawing (core/gl): the shown surfaces the molecule's view draws (DrawnInView), in the molecule's frame
    // (Å), after the atoms; a potential map with its legend over the scene.
    void Draw(bool pick, SurfaceType view);
    // How far (Å) the surfaces Draw would draw reach from a point (Å), for the view's depth range.
    double ShownReach(const Vec3& from, SurfaceType view) const;

private:
    template <class T>
    bool setField(CSurface* s, T CSurface::*field, T value, bool remesh = false);
    bool exportJob(const std::string& folder, const char* kind, SurfaceType type, CMsgStack& msgs) const;
    bool readAnswer(const std::string& path, const std::string& file, std::shared_ptr<const CubeGrid>& grid,
                    CMsgStack& msgs);
    CSurface* orbitalPlot() const;

    // The orbital the last step left, while the orbital it went to waits for its job.
    struct MOStep {
        bool valid = false;
        std::string orbital;
        int surfaceModified = 0;
        uint64_t modified = 0;
    };

    CGraphicsOwner owner_;  // no mutex and no atoms without a molecule
    MOStep stepFrom_;
    std::vector<std::unique_ptr<CSurface>> surfaces_;
    std::map<std::string, std::shared_ptr<const CubeGrid>> answers_;  // by answer file name
    uint64_t modified_ = 0;
};

// Orbital labels: "HOMO", "HOMO-n", "LUMO", "LUMO+n", "MO:n" in any letter case; the normalised label, or
// empty when the text names no orbital. The answer file of an orbital: "mo_" + lower case, ":" dropped.
std::string NormalizeOrbitalLabel(const std::string& text);
std::string OrbitalAnswerFile(const std::string& orbital);
// The orbital number (from 1, in order of energy) a normalised label names in a molecule with `occupied`
// occupied (alpha) orbitals; 0 when it names none.
long OrbitalNumber(const std::string& orbital, int occupied);
