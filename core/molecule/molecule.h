// A molecule with its display state, view transform, pick stack, change bits and undo history.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/base/entity.h"
#include "core/base/records.h"
#include "core/charts/charts.h"
#include "core/molecule/results_state.h"
#include "core/molecule/sheet.h"
#include "core/results/graphics.h"
#include "core/storage/binary_list.h"

// Interaction states (the 64-bit mode word: high << 32 | low).
enum : uint64_t {
    kStateMinimize = 64,
    kStateFolds = 0x200000,  // entering it restores default folds
    kStateDistance = 128,
    kStateAngle = 256,
    kStateDihedral = 512,
    kStateView = 0x1000000,
    kStateBuild = 0x2000000,
    kStateDelete = 0x4000000,
    kStateBond = 0x8000000,
    kStateBreak = 0x10000000,
    kStateOrbitals = kStateView | kindHigh(4),      // the orbital view: the orbital plot drawn
    kStatePotentialMap = kStateView | kindHigh(8),  // the potential map's view
};

// Model styles and show bits (one 64-bit word). Exactly one style bit is set at a time.
enum : uint64_t {
    kModelWire = 1,
    kModelBallWire = 2,
    kModelTube = 4,
    kModelBallSpoke = 8,
    kModelSpaceFilling = 16,
    kModelHide = 32,
    kModelSchematic = 0x1000000,
    kModelMask = kModelWire | kModelBallWire | kModelTube | kModelBallSpoke | kModelSpaceFilling | kModelHide | kModelSchematic,
    kShowHydrogens = 64,
    kShowLabels = 128,
    kShowDipole = 256,  // the dipole arrow (DIPOLE_VEC), drawn while the results are current
    kShowRibbons = kindHigh(4),
    kShowHydrogenBonds = kindHigh(0x20000),
};

// Change bits returned by edits and kept by the molecule.
enum : uint64_t {
    kChangedResults = 0x1,   // results pending; views and preview rebuilt
    kChangedGeometry = 0x2,  // coordinates moved
    kChangedSavedOnly = 0x20,  // only what a save keeps changed: results read back, surfaces, colours
    kChangedPicks = 0x4,     // the pick stack changed: a refresh, nothing to rebuild
};

constexpr size_t kUndoDepth = 32;  // whole-molecule snapshots kept
constexpr double kDipoleAngstromPerDebye = 1.0;  // the dipole arrow's length
constexpr double kMinDrawnDipole = 0.005;        // debye: below it the property panel offers no arrow

class CFileHandle;
class CStream;
class CLabelLayout;

class CMolecule {
public:
    CMolecule();
    CMolecule(const std::string& name, const std::string& storageName);  // a molecule of a folder, not read yet
    virtual ~CMolecule();
    CMolecule(const CMolecule&) = delete;
    CMolecule& operator=(const CMolecule&) = delete;

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& n) { name_ = n; }

    // Building blocks (each edit is one undo step when `undoable`).
    CCenter* AddAtom(int z, const Vec3& pos, const std::string& label = "");
    CLink* AddBond(CCenter* a, CCenter* b, int type = kBondSingle);
    CLink* AddOpenValence(CCenter* a, const Vec3& end, const std::string& label = "");
    CEntity* AddEntity(std::unique_ptr<CEntity> entity);  // annotations, frames, plots, ...
    CCenter* GetAtom(size_t i) const { return i < atoms_.size() ? atoms_[i].get() : nullptr; }
    size_t NumberOfBonds() const { return bonds_.size(); }
    CLink* GetBond(size_t i) const { return i < bonds_.size() ? bonds_[i].get() : nullptr; }
    int IndexOf(const CCenter* atom) const;  // -1 when not ours

    // Display words.
    uint64_t GetState() const { return state_; }
    void SetState(uint64_t state) { state_ = state; }
    void SetState(uint32_t low, uint32_t high) { state_ = kindHigh(high) | low; }
    uint32_t GetMode() const { return mode_; }
    void SetMode(uint32_t mode) { mode_ = mode; }
    uint64_t GetShow(uint64_t mask) const { return show_ & mask; }
    void SetShow(uint64_t bits) { show_ |= bits; }
    void ClearShow(uint64_t bits) { show_ &= ~bits; }
    void ToggleShow(uint64_t bits) { show_ ^= bits; }
    void ToggleShow(uint32_t low, uint32_t high) { ToggleShow(kindHigh(high) | low); }
    // Sets the model style; a code with no style bit changes nothing.
    void SetModel(uint64_t style);
    void SetModel(uint32_t low, uint32_t high) { SetModel(kindHigh(high) | low); }

    // Size.
    size_t NumberOfAtoms() const { return atoms_.size(); }
    size_t NumberOfMetas() const { return metas_.size(); }
    bool IsClear() const { return atoms_.empty() && metas_.empty(); }
    size_t GetCentroid(Vec3& c) const;  // weight = atom count; origin when empty
    // Atomic mass units from the mass file's standard atomic weights (dummies and elements beyond the file
    // weigh nothing); each open valence counts as the hydrogen the engine input gives it.
    double MolecularWeight() const;
    // The centroid after the molecule's alignment onto a pharmacophore; no alignment is kept, so the centroid.
    size_t GetAlignedCentroid(Vec3& c) const { return GetCentroid(c); }
    double GetRadius() const;           // Å from the view centre
    bool GetBounds(Vec3& lo, Vec3& hi) const;

    // View transform: v = scale * R * (x - centre) + translation. Coordinates stay.
    void DeltaTranslate(double dx, double dy, double dz);
    void DeltaRotate(const double r[16]);  // column-major 4x4, rotation part used
    void DeltaScale(double factor);
    // The whole affine m applied to the drawn molecule: its turn, then its shift (m[12..14]), as OpenGL
    // would apply it to the molecule's modelview.
    void DeltaRotateGlobal(const double m[16]);
    void Center();  // view centre := centroid, translation := 0
    // Center, and SizeForView.
    void Center(double halfView, double sharedScale);
    // When the molecule drawn at the shared zoom `sharedScale` would not fit a view of half-side `halfView`
    // (and `shrink`), or its bounding sphere (its atoms with 1 Å of room for balls and open valences) would take
    // less than a quarter of it, its own scale is set so that the sphere takes 0.85 of it. True when it changed.
    bool SizeForView(double halfView, double sharedScale, bool shrink = true);
    // Center with its own scale set so that its bounding sphere takes `share` of the view, whatever its scale
    // was (a molecule shown in place of another, whose stored scale means nothing at this zoom).
    void FitView(double halfView, double sharedScale, double share);
    // The view turned so that the molecule faces the viewer: its direction of largest spread across the
    // screen, the next up it, the least towards the viewer (a planar molecule's plane in the screen's, a
    // linear one across it).
    void FaceViewer();
    // Drags of a surface's slice, clipping plane `index` (0..2: x, y, z) and legend; label names the surface
    // or, for the legend, the legend entity of a surface. A plane moves along its normal by the part of the
    // view move (dx, dy) along the normal as drawn, an upward move counting towards the viewer; the legend
    // by viewport fractions. The planes keep the
    // molecule's axes and the legend its size, so turns and zooms leave them. True when something moved.
    bool DeltaTranslateSlice(const std::string& label, double dx, double dy);
    bool DeltaRotateSlice(const std::string& label, const double r[16]);
    bool DeltaScaleSlice(const std::string& label, double s);
    bool DeltaTranslateClipping(const std::string& label, int index, double dx, double dy);
    bool DeltaRotateClipping(const std::string& label, int index, const double r[16]);
    bool DeltaScaleClipping(const std::string& label, int index, double s);
    bool DeltaTranslateLegend(const std::string& label, double dx, double dy);
    bool DeltaScaleLegend(const std::string& label, double s);
    const double* GetViewRotation() const { return rot_; }  // column-major 4x4
    const Vec3& GetViewTranslation() const { return trans_; }
    const Vec3& GetViewCenter() const { return center_; }
    double GetViewScale() const { return scale_; }

    // Moves of the picked part (the top pick): an atom moves its whole fragment; a bond the side of its
    // second atom. World frame, Å and degrees. Return change bits (0 when nothing moved).
    uint64_t DeltaTranslateSegment(double dx, double dy, double dz);
    uint64_t DeltaRotateSegment(const double r[16]);  // about the segment's centroid
    uint64_t DeltaTranslateBond(double d);            // along the picked bond: its length grows by d
    uint64_t DeltaRotateBond(double degrees);         // about the picked bond
    void GetPickedSegment(std::vector<int>& atoms) const;

    // Pick stack (non-owning; the last pushed is the top).
    CEntity* GetTop() const { return picks_.empty() ? nullptr : picks_.back(); }
    size_t GetStackSize() const { return picks_.size(); }
    void PushStackEntities(const std::vector<CEntity*>& entities);
    void ClearPickStack(uint64_t kindMask);  // drops entries whose kind meets the mask
    std::vector<std::string> GetStackLabels() const;
    void RemoveDeletedPickStack();
    // The chart entities marked by picks go from the stack (before a plot is deleted).
    void ClearMarkers() { ClearPickStack(kKindChartEntities); }
    CEntity* EntityByLabel(const std::string& label) const;
    // Labels an entity of this molecule (not a chart's): the label trimmed, not empty and not another
    // entity's of the molecule; false with a message otherwise.
    bool SetEntityLabel(CEntity* entity, const std::string& label, CMsgStack& msgs);
    void SelectAll();

    // Change bits and undo. A surface computed, added or restyled changes what a save keeps.
    uint64_t GetModified() const { return modified_ | (graphics_.GetModified() ? uint64_t{kChangedSavedOnly} : 0); }
    // kChangedResults among the bits makes the results pending, as every edit of atoms, bonds, charges or
    // geometry does (ResultsCurrent).
    void SetModified(uint64_t bits) { markEdited(bits); }
    // As after a save of an analysed molecule: no change bits, and the results taken as current (tests and
    // benches set molecules up with it; a save itself leaves pending results pending).
    void ClearModified() { modified_ = 0, results_.TakeAsCurrent(), graphics_.ClearModified(); }
    void SetObsolete() { markEdited(kChangedResults); }
    // Whether the kept results (properties, charges, dipole, orbital energies, modes, surfaces) describe the
    // molecule as it is. An edit makes them pending: kept, but neither drawn, labelled nor saved as current,
    // and its surfaces' grids are dropped; an analysis read back, or Undo back to the analysed molecule,
    // makes them current again. A save keeps the state, and an opened folder whose results were computed for
    // other atoms or coordinates opens with them pending.
    bool ResultsCurrent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.IsCurrent();
    }
    // The molecule the results describe, as a number: its atoms, coordinates, formal charges, bonds, charge
    // and multiplicity (not its name or keywords); stable across builds, 0 when no engine input can be written.
    uint64_t ResultsKey() const;
    void PushUndo();  // snapshot of atoms, bonds, open valences and labels before an edit
    // Back to the last snapshot. The results hold again when the step returns to the molecule they were
    // computed for, and the minimiser's final energy when it returns to that molecule with the keywords it
    // was minimised with (a Clear undone gives back an analysed molecule).
    bool Undo();
    bool UndoAvailable() const { return !undo_.empty(); }
    void ClearUndo() { undo_.clear(); }
    size_t UndoDepth() const { return undo_.size(); }

    // Measurements of the picked atoms by the measuring state; in the orbital view the orbital plot, named with
    // its energy where the kept archive has it ("HOMO: -11.99 eV"), with its style.
    void GetStatus(CStatus& status) const;
    // Sets a typed distance, angle or dihedral by moving the smaller side; the change bits, 0 with a message.
    uint64_t SetValue(const CStatus& status, const std::string& text, CMsgStack& msgs);

    // Drawing and picking, built in the drawing library (zq_core_gl). DrawScene draws into the current
    // OpenGL context under the selection names of the molecule and its atoms and links; `active` highlights
    // the pick stack; `full` false draws a lighter model (coarse spheres, no labels) for drags.
    void DrawScene(bool full, bool pick, bool active, const std::string& docName);
    // The atoms DrawScene draws: none when hidden, hydrogens only when they are shown.
    size_t CountDrawnAtoms() const;
    // The label DrawScene writes beside atom i when labels are shown (AtomLabelText), the charge being the one
    // the property panel shows: the electrostatic, else the Mulliken one the results hold, else the formal.
    std::string AtomLabel(size_t i) const;
    // The dipole arrow DrawScene draws with kShowDipole: from the atoms' centroid along the dipole (debye),
    // kDipoleAngstromPerDebye long per debye. False while the results are pending, or without a DIPOLE_VEC of
    // three numbers at least kMinDrawnDipole long.
    bool GetDipoleArrow(Vec3& tail, Vec3& tip) const;
    // The window-pixel square of each atom DrawScene would draw now, as the chart text's layout keeps it;
    // with `valenceEnds` a small square at each drawn open valence's end too (the stubs reach beyond the atoms).
    void AddDrawnAtoms(CLabelLayout& layout, bool valenceEnds = false) const;
    // A selection buffer of a pick at this molecule's view (view states push the picked atom or link);
    // the change bits.
    uint64_t HandlePick(const uint32_t* record, int hits, CMsgStack& msgs);
    // A double click: in the view states the picked atom's or bond's fragment becomes the pick stack.
    uint64_t HandleDoublePick(const uint32_t* record, int hits, CMsgStack& msgs);

    // Model `which` (1 the first) of a Protein Data Bank entry, appended: atoms, bonds with the standard
    // residues' orders, residues, and open valences for the hydrogens the entry leaves out; the view centre
    // becomes the centroid. Unreadable lines are skipped with their line numbers. The entry's model count.
    int GetFromPDB(std::istream& in, int which, CMsgStack& msgs);
    // The rest of the stream as a JCAMP-DX infrared spectrum (core/molecule/jcamp_property.cpp): it becomes
    // the property "IR_EXPERIMENTAL", replacing an older one. False with one message leaves the molecule as
    // it was.
    bool GetFromJCamp(CStream& stream, CMsgStack& msgs);
    // Shows the vibration whose FREQ_VAL is nearest the frequency (1/cm; of two as near, the lower number)
    // and returns its number from 1; 0 with nothing changed without FREQ_VAL or for a non-finite frequency.
    int GetModeByFreq(double freq);
    // The first numeric property of that name (any atom); null when none.
    const CProperty* FindProperty(const std::string& name) const;
    // The dipole (x, y, z, debye): the mechanics engine's DIPOLE_VEC, else the SCF dipole our analysis keeps as
    // the property archive's "DIPOLE" record; null when neither is there.
    const CProperty* FindDipole() const;
    // Atom i's charge of a set (ESPCHARGES, MULCHARGES): its own property of that name, or its row of the
    // table the engines' results leave (one charge a row in the engine's atom order: the real atoms without
    // dummies, then open valences). False without a finite one. Takes no lock, as FindProperty: the formulas
    // call it under the molecule's.
    bool GetAtomCharge(const std::string& set, size_t i, double& charge) const;

    CCalculations& GetCalculations() { return calcs_; }
    const CCalculations& GetCalculations() const { return calcs_; }
    // Takes the fields of `calculations` that the mask names (kCalcKeywords, kCalcCharge, kCalcMultiplicity);
    // a charge or multiplicity the engine input could not carry is left as it was. A change marks the
    // molecule for saving, a new charge or multiplicity also its results pending. The change bits.
    uint64_t SetCalculations(const CCalculations& calculations, uint64_t mask);
    // The method that computed the vibrations ("PM3"): the method word of the property step's keywords
    // (PROP_KEYWORDS, "RHF PM3 ..."), a wave function's reference word ("RHF") only where no other word names
    // one; empty without those keywords.
    std::string GetFrequencyMethod() const;
    // The level of theory of the kept archive's finished job ("RHF/3-21G", "MMFF94"); empty without one.
    std::string GetAnalysisLevel() const;
    // The formula of the custom atom labels, kept as given; no label kind draws it yet.
    const std::string& GetCustomLabelFormula() const { return customLabelFormula_; }
    void SetCustomLabelFormula(const std::string& formula) { customLabelFormula_ = formula; }
    // Non-zero hides the molecule's dipole from the property panel. Nothing in the builder sets it.
    int GetDipoleSuppressed() const { return suppressDipole_ ? 1 : 0; }
    void SetDipoleSuppressed(int on) { suppressDipole_ = on != 0; }
    std::vector<CProperty>& GetProperties() { return props_; }
    const std::vector<CProperty>& GetProperties() const { return props_; }
    std::mutex& GetMutex() const { return mutex_; }
    CCellBase& GetCellBase() { return rules_; }  // the molecule's own rules
    const CCellBase& GetCellBase() const { return rules_; }

    // The build group (core/molecule/build.cpp). A fragment is a molecule whose current attachment is one of
    // its open valences (by label): the valence a build click replaces by the bond to the clicked molecule.
    bool GetFromFragment(const CMolecule& fragment);  // this := a copy of the fragment, attachment included
    bool PutToFragment(CMolecule& fragment) const;    // the fragment := a copy of this
    bool CycleAttachment();                           // the next open valence becomes the attachment
    bool SetAttachment(const std::string& label);     // false when no open valence has the label
    CLink* GetAttachment() const;                     // the current attachment, null without open valences
    size_t NumberOfOpenValences() const { return valences_.size(); }
    CLink* GetOpenValence(size_t i) const { return i < valences_.size() ? valences_[i].get() : nullptr; }
    // An edit by the picked atom or link (null: empty space) in the build, delete, bond or break state; one
    // undo step per change. The change bits, 0 with a message when nothing changed.
    uint64_t EditPick(CEntity* picked, CMsgStack& msgs);
    uint64_t DeleteSelected();  // the picked atoms and links, their neighbours' valences restored
    uint64_t Clear();           // every atom, bond, open valence, annotation and pick, as one undo step
    CGraphics* GetGraphics() { return &graphics_; }
    const CGraphics* GetGraphics() const { return &graphics_; }
    // Builder commands: the canonical SMILES (open valences and singly bonded hydrogens as implicit
    // hydrogens; the same molecule in any atom order gives the same text), the charge and multiplicity from
    // the atoms, the behaviour flag and the display toggles.
    std::string PutToSmiles() const;
    void AutoSetChargeMultiplicity();  // also refreshes the atoms' default formal charges
    // Each atom's default formal charge from its element and bonds through ZQMin (open valences count as
    // single bonds); false with a message, charges 0, when ZQMin cannot be used.
    bool UpdateDefaultFormalCharges(CMsgStack& msgs);
    bool IsModelBehavior() const { return modelBehavior_; }
    void SetModelBehavior(bool on) { modelBehavior_ = on; }
    // Shown orbitals and potential maps without data become pending graphics jobs.
    void ToggleMO(bool on) { showOrbitals_ = on, graphics_.ToggleMO(on); }
    void ToggleElpotMap(bool on) { showElpotMap_ = on, graphics_.ToggleElpotMap(on); }
    bool IsMOShown() const { return showOrbitals_; }
    bool IsElpotMapShown() const { return showElpotMap_; }
    // Clipboard (core/molecule/clipboard.cpp): the bytes of a "Quorvel Molecule List R3" stream. Appending
    // checks every count and length and, on bad bytes, leaves the molecule as it was with one message.
    void PutToStream(std::string& bytes) const;
    void SelectedToStream(std::string& bytes) const;  // the picked atoms and the bonds among them
    bool AppendFromStream(const char* bytes, size_t size, CMsgStack& msgs);
    CAnnotation* AddAnnotation(const std::string& name, const CBinary& data);
    // Find in Structure (core/molecule/match_segment.cpp): the state[1]-th placement (from 1; past the last
    // it wraps to the first) of `fragment` in this molecule by element and bonds alone (bond orders, charges
    // and geometry are not compared), each placement counted once per set of atoms. out = {state[0], the
    // occurrence found, an id of the placement}; the fragment's GetAtomMatch(i) gives the matched atoms.
    bool MatchSegment(CMolecule& fragment, const int state[3], int out[3], bool wrap, int mode);
    CCenter* GetAtomMatch(size_t i) const { return i < atomMatch_.size() ? atomMatch_[i] : nullptr; }

    // In-process minimisation through ZQMin (core/molecule/minimize.cpp, core/molecule/minlib.h). PreMinimize
    // loads this molecule's copy with the minimiser's own keyword line and takes the run; the run itself is
    // minLibrary.DoMinimize on another thread; MinimizeUpdate (GUI thread) copies the published geometry back
    // and, once the run has ended, reports a failure or keeps the final energy.
    bool PreMinimize(const std::string& keywords, CMsgStack& msgs);
    std::string MinimizerInput(const std::string& keywordLine, CMsgStack& msgs) const;  // empty after a message
    uint64_t MinimizeUpdate(CMsgStack& msgs);
    // Right after the run's thread has started, while it runs: drops the earlier run's energy and output
    // (GUI thread; the run never reads the molecule). Counted for the tests.
    void PostMinimize();
    int GetPostMinimizeCount() const { return postMinimizeCount_; }
    // Once the run has ended (from MinimizeUpdate): reports a failure or keeps the final energy and output.
    void FinishMinimize(bool failed, double energy, const std::string& output, CMsgStack& msgs);
    void MinimizeAbort();
    bool MinimizeActive() const;
    double MinimizeProgressValue() const;  // the last step's gradient
    double GetMinimizedEnergy() const { return minEnergy_; }  // kcal/mol, NaN before a run ended
    // The minimiser's status: "Minimize", and once a run has ended its final energy with the unit and the
    // force field the run set up.
    std::string MinimizeStatusText() const;
    // The force field the last run set up, as the engine names it ("MMFF94s"); empty when it did not say.
    std::string MinimizedForceField() const;
    const std::string& GetMinimizerOutput() const { return minOutput_; }

    static double Distance(const Vec3& a, const Vec3& b);
    static double Angle(const Vec3& a, const Vec3& b, const Vec3& c);                 // degrees
    static double Dihedral(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);  // degrees, -180 to 180

    // CPK volume (Å³) and area (Å²) of the union of the atoms' spheres, computed by ZQMin with the engines'
    // radii, open valences counted as the hydrogens the engine input gives them (core/molecule/cpk_area.cpp).
    // The per-atom exposed areas are kept on the atoms for their labels. False without the library.
    bool GetCPKVolumeArea(double& volume, double& area);
    // The exposed area of the atoms of atomic number z and, with `withHydrogens`, of the hydrogens and open
    // valences bonded to them.
    bool GetPolarCPKArea(int z, bool withHydrogens, double& area);
    // The exposed area of every atom, then of every open valence's hydrogen (the engine input's order).
    bool GetCPKAtomAreas(std::vector<double>& areas, CMsgStack& msgs);

    // R/S of every stereocentre by the CIP rules (core/molecule/chirality.cpp; four-coordinate, or
    // three-coordinate S, Se, Te and P with their lone pair), kept on the atoms for their labels ('-' on an
    // atom that is no centre or whose neighbours tie); the number of centres labelled.
    size_t UpdateChirality();

    // Torsion folds of the conformer search (core/molecule/folds.cpp). Status 0: no rotatable bond; 1:
    // rotatable bonds whose folds are not set; 2: folds set. DefaultFolds gives every rotatable bond (single,
    // outside rings, with heavy atoms beyond both ends) `folds` minima and the others none; false with a
    // message for a count outside 1 to 12.
    int GetFoldStatus() const;
    bool DefaultFolds(unsigned folds, CMsgStack& msgs);
    // Whether a hydrogen can move between two heteroatoms (H-X-Y=Z with X and Z among N, O, S and Y carbon
    // or nitrogen) to give another molecule: amides, amidines, lactams, hydroxypyridines; an acid's
    // H-O-C=O, which gives itself back, is no tautomer (core/molecule/tautomers.cpp).
    bool IsTautomers() const;

    // Edits the document applies to one or all of its molecules (core/molecule/molecule_edits.cpp).
    // GrowHydrogens turns each open valence (with `pickedOnly`, each of a picked atom) into a hydrogen at its
    // end, singly bonded, as one undo step; the number made. The others are kept for the document's calls and
    // change nothing yet: their counts are 0 and their change bits none.
    int GrowHydrogens(bool pickedOnly);
    int GrowBonds() { return 0; }
    int GrowPeptides() { return 0; }
    int GrowCycles() { return 0; }
    bool GrowCFDGroups(int& count) { count = 0; return true; }
    int FindLigands() { return 0; }
    int UpdateBonds() { return 0; }
    int DeleteExtraneous(int* /*counts*/) { return 0; }
    void Terminate(int /*how*/, int /*which*/) {}
    void OnCheck(double /*value*/, uint64_t /*bits*/) {}
    uint64_t SetCFDType(const std::string& /*name*/, unsigned /*value*/) { return 0; }
    uint64_t SetCFDRadius(const std::string& /*name*/, double /*radius*/) { return 0; }
    void ForceAromatic() {}
    void ForceCanonical() {}
    void GenerateLabels() {}
    void GenerateCoordinates() {}
    void SetPosition(const double* /*values*/) {}
    void SetEntityColor(uint32_t /*color*/) {}
    void ClearEntityShow(uint64_t /*mask*/) {}

    // Molecule folders and the engine input (core/molecule/model_store.cpp, core/molecule/qv_input.cpp).
    // Reads "model" of an open folder into this (new) molecule: 0 with one message, else the handle's code.
    int GetFromStorage(CFileHandle& handle, CMsgStack& msgs);
    // Stages "_quorvel", "input" and "model" and commits them; false with a message changes nothing.
    bool PutToStorage(CFileHandle& handle, CMsgStack& msgs);
    std::string PutToModelText() const;
    // A molecule from engine input text (core/molecule/qv_input_reader.cpp): false with one message, molecule
    // unchanged.
    bool GetFromQVInput(const std::string& text, CMsgStack& msgs);
    bool GetFromModelText(const std::string& text, CMsgStack& msgs);  // false with one message, molecule unchanged
    // A framed record of the name database (core/molecule/name_database.cpp): "ZQFRAME <n>" and a line end,
    // then n bytes of "model" text. Reading starts at the stream's position and ends after the frame;
    // `keepName` keeps the molecule's own name. False with one message, molecule unchanged.
    bool GetFromFramed(CStream& stream, bool keepName, CMsgStack& msgs);
    void PutToFramed(CStream& stream) const;
    // The engine input: keyword line (keywordLine when not empty), title, charge line, atoms, bonds.
    bool PutToQVInput(CStream& stream, CMsgStack& msgs, const std::string& keywordLine = "") const;
    void PutGeometryToStream(CStream& stream) const;  // the atom lines, "ENDCART" and the bonds
    CEntity* GetMeta(size_t i) const { return i < metas_.size() ? metas_[i].get() : nullptr; }
    void SetViewTransform(const double rot[16], const Vec3& trans, const Vec3& center, double scale);
    // Steps the orbital plot within the molecule's orbitals: the occupied ones as the analysis counted them
    // (HOMO_N, else from the atoms, open valences, charge and multiplicity), the basis functions of the kept
    // archive as the top (no top without one). RestoreMO takes back a step whose orbital is still pending.
    bool IncrementMO(int step);
    bool RestoreMO();
    // A shown mode m becomes m + step when that lies within 1 to the number of FREQ_VAL modes (true);
    // otherwise nothing changes (false).
    bool IncrementMode(int step);

    // Engine results kept with the molecule (core/molecule/results.cpp). The streams "Output", "Output2",
    // "Archive", "PropertyArchive", "CSDData" and "JobLog" (any letter case) are held in memory, read with
    // the molecule from its folder and written into it ("output", "output2", "archive", "proparc", "csddata",
    // "joblog").
    static bool IsKeptStream(const std::string& stream);
    static std::string KeptStreamEntry(const std::string& stream);  // its folder entry; empty when not kept
    // The kept text of a stream, or null (valid until the stream changes).
    const char* GetOutputFromStorage(const std::string& stream) const;
    bool SetOutputToStorage(const std::string& stream, const std::string& text);  // false for other names
    // Writes a kept stream to a file (temporary and rename); false with a message.
    bool ExportToFile(const std::string& stream, const std::string& path, CMsgStack& msgs) const;
    // Reads an analysis or molecule folder's results into this molecule under its lock: the texts verbatim,
    // coordinates from the archive (GEOMETRY2, else GEOMETRY), its energy as ENERGY, the property archive's
    // records as properties; results bit 0 cleared. Archive atoms that differ from the molecule's (count or
    // elements) change nothing: 0 with a message. 1 when read.
    int ModelRetrieveResults(CFileHandle& handle, CMsgStack& msgs);
    // Advances the shown vibration (GetMode: 1-based row of NORMAL_MODES; 0 none); t = +inf steps one frame,
    // a finite t sets the phase to t cycles. False when no mode is shown or there are no normal modes of this
    // molecule's atoms.
    bool UpdateMode(double t);
    Vec3 GetModeOffset(size_t atom) const;  // Å displacement of an atom in the shown vibration
    Vec3 GetValenceModeOffset(size_t valence) const;  // Å displacement of an open valence's hydrogen end
    // The folder the molecule was read from or written to.
    const std::string& GetStorageName() const { return storageName_; }
    void SetStorageName(const std::string& path) { storageName_ = path; }
    // Attachments ("Embedded/" of the molecule's folder; read and written with the molecule).
    CBinaryList& GetBinaryList() { return binaries_; }
    // Reads the molecule again from its folder (replacing atoms, settings and results); the handle's code.
    int RefreshFromStorage(CFileHandle& handle, CMsgStack& msgs);

private:
    struct Snapshot {
        struct Atom {
            int z, type;
            std::string label;
            Vec3 pos;
            CFraction charge;
            uint32_t color;
            std::string pdbName;
        };
        struct Link {
            int a, b, type;
            std::string label;
            Vec3 end;
            int fold;
        };
        // A residue's fields and its atoms by index: residues point at atoms, which a restore replaces.
        struct Residue {
            std::string label;
            int secondary, code, group;
            uint32_t color;
            std::vector<int> atoms;
        };
        std::vector<Atom> atoms;
        std::vector<Link> bonds, valences;
        std::vector<Residue> residues;
        // What a Clear took besides atoms and residues (annotations, ...), given back by its undo.
        std::shared_ptr<std::vector<std::unique_ptr<CEntity>>> cleared;
    };
    void restore(const Snapshot& s);
    int retrieveResults(CFileHandle& handle, CMsgStack& msgs);  // ModelRetrieveResults' reading
    bool cpkCompute(double& volume, double& area, std::vector<double>& areas, CMsgStack& msgs);
    size_t updateChiralityUnlocked();
    // The normal modes when a mode is shown and they are this molecule's (a row of 3 numbers per engine atom:
    // real atoms, then open valences), else null.
    const CProperty* shownModesUnlocked() const;
    // The shown vibration's displacements, Å, one per atom and one per open valence (its hydrogen end); false,
    // both empty, when nothing vibrates or the modes are not this molecule's (atoms added or removed since).
    bool modeOffsetsUnlocked(std::vector<Vec3>& atoms, std::vector<Vec3>& valences) const;
    void pushUndoUnlocked();
    // Atoms reachable from `start` without crossing the bond start-`cut` (-1: crossing nothing).
    std::vector<int> sideOf(int start, int cut) const;
    void moveAtoms(const std::vector<int>& atoms, const double r[9], const Vec3& origin, const Vec3& shift);
    std::vector<int> measuredAtoms(int count) const;
    // The second atom's side of the picked bond, its first atom and the unit axis; false for no bond or a ring bond.
    bool pickedBondSide(std::vector<int>& side, Vec3& origin, Vec3& unitAxis) const;
    // The part of a view move (dx, dy) along the model axis `axis` as drawn, in model units; 0 for bad input.
    double alongAxis(int axis, double dx, double dy) const;

    std::string name_;
    std::vector<std::unique_ptr<CCenter>> atoms_;
    std::vector<std::unique_ptr<CLink>> bonds_;
    std::vector<std::unique_ptr<CLink>> valences_;
    std::vector<std::unique_ptr<CEntity>> metas_;
    uint64_t state_ = kStateView;
    uint32_t mode_ = 0;
    uint64_t show_ = kModelBallSpoke | kShowHydrogens;
    uint64_t modified_ = 0;
    double rot_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Vec3 trans_{};
    Vec3 center_{};
    double scale_ = 1.0;
    std::vector<CEntity*> picks_;
    std::deque<Snapshot> undo_;
    CCalculations calcs_;
    std::string customLabelFormula_;
    std::vector<CProperty> props_;
    mutable std::mutex mutex_;  // taken by public members that read or write atoms from another thread
    CCellBase rules_;
    bool chiralityKnown_ = false;  // the atoms' R/S labels are those of the geometry hashed in chiralityKey_
    uint64_t chiralityKey_ = 0;
    size_t chiralCentres_ = 0;

    // Build group helpers (core/molecule/build.cpp), called with the mutex held.
    std::string attachment_;  // label of the attachment valence
    Snapshot snapshot() const;
    std::string newAtomLabel(const std::string& symbol) const;
    CLink* addValenceUnlocked(CCenter* a, const Vec3& end, int order);
    void removeValenceUnlocked(CLink* v);
    void removeBondUnlocked(CLink* b, bool restoreValences);
    void breakBondUnlocked(CLink* b);  // the bond goes; its two open valences are turned apart
    void removeAtomUnlocked(CCenter* a);
    uint64_t buildAt(CEntity* picked, CMsgStack& msgs);
    uint64_t attachAt(CLink* valence, const CMolecule& fragment, CMsgStack& msgs);
    uint64_t placeAtViewCentre(const CMolecule& fragment);
    std::vector<CCenter*> addFragmentUnlocked(const Snapshot& s, int skipValence, const std::function<Vec3(const Vec3&)>& to);
    uint64_t deletePicked(CEntity* picked);
    uint64_t bondPicked(CEntity* picked, CMsgStack& msgs);
    uint64_t breakPicked(CEntity* picked, CMsgStack& msgs);
    CGraphicsOwner graphicsOwner();  // this molecule's lock and atoms, as its graphics read them
    CGraphics graphics_{graphicsOwner()};
    bool modelBehavior_ = false;  // the builder sets it for molecules it makes or opens as models
    bool showOrbitals_ = false, showElpotMap_ = false;
    bool suppressDipole_ = false;
    unsigned minSerial_ = 0;  // the last minimiser geometry copied
    double minEnergy_ = std::numeric_limits<double>::quiet_NaN();
    double runEnergy_ = std::numeric_limits<double>::quiet_NaN();  // the last run's, shown or not
    uint64_t minKey_ = 0;  // minimisedKey of the molecule the final energy describes
    CResultsState results_;
    void markEdited(uint64_t bits);  // modified_ |= bits; with kChangedResults the results become pending
    void settleResultsOnOpen();      // after a folder is read: current only for the atoms they were made for
    // The molecule the minimiser ran on with the keywords it ran with (ResultsKey and the keywords, which
    // choose the force field), as a number; 0 when the molecule has no engine input.
    uint64_t minimisedKey() const;
    std::string minOutput_;
    int postMinimizeCount_ = 0;
    std::vector<CCenter*> atomMatch_;  // of a fragment: the atoms of the last MatchSegment placement
    // Results group (core/molecule/results.cpp).
    std::map<std::string, std::string> outputs_;  // kept streams by folder entry name
    std::string storageName_;
    CBinaryList binaries_;
    double modePhase_ = 0.0;  // radians of the shown vibration
    double viewRadius() const;  // Å from the view centre to the outermost atom, plus room for what is drawn there
    // The surfaces of a view the state shows (DrawnInView).
    SurfaceType viewSurface() const {
        return state_ == kStateOrbitals ? kSurfaceOrbital : state_ == kStatePotentialMap ? kSurfacePotentialMap : kSurfaceOther;
    }
    int occupiedOrbitalsUnlocked() const;
    std::string orbitalTextUnlocked() const;
    bool dipoleArrowUnlocked(Vec3& tail, Vec3& tip) const;
    std::string atomLabelUnlocked(size_t i) const;
    bool readKeptStreams(CFileHandle& handle, CMsgStack& msgs);
    // Turns and shifts the view as the engine frame of `coords` (real atoms, then open valences) turns and shifts
    // the molecule, before they are taken. Under the lock.
    void keepViewAcross(const std::vector<CCenter*>& real, const std::vector<Vec3>& coords);
    void stageKeptStreams(CFileHandle& handle, std::vector<std::pair<std::string, std::string>>& entries) const;
};

// An owning list of molecules with a focus.
class CMolList {
public:
    CMolList();
    virtual ~CMolList();
    CMolList(const CMolList&) = delete;
    CMolList& operator=(const CMolList&) = delete;

    CMolecule* GetFocus() const { return focus_ < mols_.size() ? mols_[focus_].get() : nullptr; }
    bool SetFocus(CMolecule* m);
    size_t NumberOfMolecules() const { return mols_.size(); }
    CMolecule* GetMolecule(size_t i) const { return i < mols_.size() ? mols_[i].get() : nullptr; }
    CMolecule* AddMolecule(std::unique_ptr<CMolecule> m);  // becomes the focus
    bool DeleteMolecule(CMolecule* m);
    void ClearList();

    int GetGlobalModels() const { return globalModels_; }
    int GetGlobalSurfaces() const { return globalSurfaces_; }
    int GetGlobalCoupled() const { return globalCoupled_; }
    int GetGlobalCalculations() const { return globalCalculations_; }
    int GetGlobalCFDs() const { return globalCFDs_; }
    void SetGlobalModels(int v) { globalModels_ = v; }
    void SetGlobalSurfaces(int v) { globalSurfaces_ = v; }
    void SetGlobalCoupled(int v) { globalCoupled_ = v; }
    void SetGlobalCalculations(int v) { globalCalculations_ = v; }
    void SetGlobalCFDs(int v) { globalCFDs_ = v; }
    CSheet& GetSheet() { return sheet_; }
    const CSheet& GetSheet() const { return sheet_; }
    // How far the document's charts reach from the view origin (view units).
    double GetChartsRadius() const { return charts_.GetRadius(); }
    // The document's rule tables, tried in this order: 0 the sheet's cell archive (document rules such as
    // the Ramachandran columns), 1 the second table; null for any other number.
    CCellBase* GetDocumentRules(int which) {
        return which == 0 ? &sheet_.GetCellArchive() : which == 1 ? &sheet_.GetSecondRules() : nullptr;
    }

    // Documents (core/molecule/document_store.cpp): the stream "Document" (global switches, focus), the
    // sheet, the molecules of a document's folders, its attachments and the folder kept byte for byte
    // ("Charts": its files by relative path); the document handle stays open until Release.
    bool ReadDocument(CStream& stream, CMsgStack& msgs);
    std::string PutDocumentText() const;
    int ReadList(CFileHandle& document, const std::vector<std::string>& names, CMsgStack& msgs);  // molecules read
    bool ReadKeptFolders(const CFileHandle& document, CMsgStack& msgs);
    void Release();
    CFileHandle& GetDocumentHandle();
    CBinaryList& GetBinaryList() { return binaries_; }
    std::map<std::string, std::string>& GetKeptFolder(const std::string& which);
    CCharts& GetCharts() { return charts_; }
    const CCharts& GetCharts() const { return charts_; }

protected:
    // Told before a molecule is deleted from the list, so that what is kept by its address goes with it.
    virtual void MoleculeLeaving(const CMolecule*) {}

private:
    std::vector<std::unique_ptr<CMolecule>> mols_;
    size_t focus_ = 0;
    std::unique_ptr<CFileHandle> docHandle_;
    CBinaryList binaries_;
    std::map<std::string, std::map<std::string, std::string>> keptFolders_;
    int storedFocus_ = -1;
    int globalModels_ = 0, globalSurfaces_ = 0, globalCoupled_ = 0, globalCalculations_ = 0, globalCFDs_ = 0;
    CSheet sheet_;
    CCharts charts_;
};

// Whether a molecule needs the auto analysis: it has atoms, and its results were changed or its stored
// archive is not a finished HF/3-21G single point.
bool MoleculeNeedsAnalysis(const CMolecule* m);
