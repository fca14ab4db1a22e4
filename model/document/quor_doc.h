// The builder's document: one tab's molecule list with its name, file, flags, attached page and output
// window state.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <map>
#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"
#include "model/document/output_state.h"

class CHtmlSidebar;

// The focus molecule's two preview states: the IR display and the heat-of-formation panel.
constexpr uint64_t kSpectrumPreview = kStateView | kindHigh(16);
constexpr uint64_t kHeatPreview = kStateView | kindHigh(64);

// The open documents, typed: every tab holds a CQuorDoc. Null without a main window or past the last tab.
class CQuorDoc* GetQuorDoc(int i);
class CQuorDoc* GetActiveQuorDoc();

class CQuorDoc : public CMolList {
public:
    CQuorDoc();
    ~CQuorDoc() override;

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    // What the tab shows: an unsaved document by its molecule's name-database name when it has one, else
    // by its name. The close question names it too.
    std::string GetTitle() const;
    const std::string& GetPath() const { return path_; }
    void SetPath(const std::string& path) { path_ = path; }
    const std::string& GetSuffix() const { return suffix_; }
    void SetSuffix(const std::string& suffix) { suffix_ = suffix; }
    const std::string& GetHtmlLink() const { return htmlLink_; }
    // The link alone, as given: no sidebar is made or released.
    void StoreHtmlLink(const std::string& link) { htmlLink_ = link; }
    // Stores the link (an installation-folder prefix becomes ".") and gives the document a new sidebar on
    // it; the earlier sidebar is released first. An empty link changes nothing.
    void SetHtmlLink(const QString& link);
    CHtmlSidebar* GetHtmlSidebar() const;
    // The document takes over one use of the sidebar (a new sidebar's own) and releases its earlier one;
    // the sidebar it already has changes nothing. Null drops the document's sidebar.
    void SetHtmlSidebar(CHtmlSidebar* sidebar);
    // Shows another document's sidebar too (Continue): one more use of it.
    void ShareHtmlSidebar(CQuorDoc* from);
    bool IsReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    bool IsChecked() const { return checked_; }
    void SetChecked(bool on) { checked_ = on; }
    bool IsAnimating() const { return animating_; }
    void SetAnimating(bool on) { animating_ = on; }

    bool IsModified() const { return modifiedFlag_; }
    void SetModified(bool on) { modifiedFlag_ = on; }
    int GetAnimationStep() const { return animationStep_; }

    // A new empty molecule in model behaviour, made the focus with title and view refresh.
    bool AddNewMolecule();
    int GetFocusIndex() const;
    bool IsFocusIndex(int i) const;
    uint64_t GetFocusState() const;
    // Clears the animating flag; entering the fold state restores default folds of a molecule without them.
    void SetFocusState(uint64_t state);
    void SetFocusState(uint32_t low, uint32_t high) { SetFocusState(kindHigh(high) | low); }
    // False (with a message when another molecule has it, in any letter case) for an empty or taken name.
    bool SetFocusMoleculeName(const std::string& name);
    bool RequiresNewDocument() const { return false; }
    void ClearPicks();
    void DeleteSelected();
    void UpdateChirality();
    // Turns the document-wide calculations off once two molecules' keywords differ.
    void CheckGlobalCalculations();
    // The document's own modified bits and its molecules'.
    uint64_t GetModified() const;
    void AddModifiedBits(uint64_t bits) { modified_ |= bits; }

    // Refreshes the main window when this is the document on screen (or none is); the focus molecule's
    // chirality marks in every case.
    void UpdateAllViews(bool rebuildPreview);
    // The name database's entry of the focus molecule, read, centred and put in the spectrum preview state;
    // none without a focus molecule, atoms or an entry.
    void UpdateDatabasePreview();
    // Tests watch the main window's refresh calls through this; null in the program.
    static void SetViewRefreshObserver(void (*observer)(const char* call));
    // The window title; a background document leaves it alone unless forced.
    void UpdateTitle(bool force);
    // On closing (quor_doc_close.cpp): asks whether to save a modified document; the answer code goes to
    // *answer when the question is asked. True when the document may close.
    bool QuerySaveChanges(bool offerApplyToAll, int* answer);
    bool SaveForClose(int answer);
    // Save results.
    enum : int { kNotSaved = 0, kSaved = 1, kSaveCancelled = 8 };
    // Writes the focus molecule as a molecule folder at path (empty: the document's own path; none yet:
    // Save As), the storage then held open on it.
    int Save(const QString& path);
    // Lets go of the document's storage before it is saved elsewhere.
    void ReleaseStorage();
    // The storage's move from one document path to another on Save As: the export writes the document at
    // its new path whole, so nothing moves here. True.
    bool MoveStorage(const std::string& from, const std::string& to);
    // A live program (this one included) holds the folder: its "_locked" names a process that still runs on
    // this host, or one on another host. A lock left by a process gone from this host does not count: the
    // core replaces it.
    static bool IsHeld(const std::string& path);
    // A document (".quordir", ".quorvel") or a molecule folder; false after a reported failure.
    bool OpenDocument(const std::string& path);
    unsigned ReadDocument(const std::string& path);  // the storage codes
    bool OpenMolecule(const std::string& path, bool readOnly);
    // The message of a molecule folder that opened but whose molecule could not be read, by the read's code
    // (0, or the lock codes 128 and 256); any other code shows nothing.
    static void ShowReadFailure(int code);
    void GetBounds(double x[2], double y[2], double z[2]) const;
    std::string LookupMoleculeName() const;
    // A file name from any text: the ten characters a path cannot hold become "_", at most 50 characters.
    static std::string MakeValidFileName(std::string name);
    // The save name: an unsaved one-molecule or "Untitled" document by its molecule's name-database name
    // (made a valid, unused file name in the user folder), else the document name.
    std::string SuggestSaveName() const;
    std::string SuggestImageName(const std::string& extension) const;
    static std::string ToNativePath(const std::string& path);
    // Reloads molecules from their folders (a path no molecule has is appended as the focus); always 1.
    int RefreshMolecules(const CFileHandle* parent, std::vector<std::string>& paths);
    // Importing other formats is not offered: these keep the calls and import nothing.
    int ImportStream(CStream& stream, int index);
    int ImportFile(const std::string& path);
    int ImportPath(const std::string& path, bool);

    // The workspace's calls: drawing, picks and the view moves of the focus molecule or of every molecule.
    // DrawScene: the preview molecule in the preview states, every shown molecule in the view states, else
    // the focus molecule; the charts in the spectrum preview (active document) and browse states. False.
    bool DrawScene(bool full, bool pick, bool active);
    // The molecules DrawScene draws, in order.
    std::vector<CMolecule*> DrawnMolecules() const;
    // DrawScene draws charts: the workspace then lays their text out around every drawn atom.
    bool DrawsCharts(bool active) const;
    uint64_t HandlePick(const uint32_t* record, int hits);
    uint64_t HandleDoublePick(const uint32_t* record, int hits);
    // The target's pick stack becomes the entities of these labels (its own, else the charts'); labels
    // found nowhere are skipped.
    void CopyStackLabels(CMolecule* target, const std::vector<std::string>& labels);

    // Charts (quor_doc_charts.cpp): every data column is filled again from the molecules, the sheet, the
    // rules and the attached spectra on every draw; nothing is kept between frames.
    void DrawCharts(bool pick);
    // Plots not yet placed go beside the drawn molecules, inside the view; where no side leaves them room
    // to be read, the molecules move aside first. Called with the view's matrices set, before drawing.
    void PlaceNewCharts();
    void MakeRoomForCharts(const double moleculePixels[4], bool wide);
    void RefreshPlot(CPlot* plot);
    void DrawPlot(CPlot* plot, bool pick);
    void FillAxisLabels(CPlotAxis* axis);
    void FillPlotData(CPlotData* data, int count);
    void FillAuxiliaryData(CPlotData* data);
    void FillSizeData(CPlotData* data);
    // "Curve%d", "Plot%d", "Fit%d" or "Mag%d" with the first number no chart entity has; "Unknown" for
    // any other kind.
    std::string GetNextLabel(uint64_t kind) const;
    CEntity* EntityByLabel(const std::string& label) const;
    void DeletePlot(CEntity* entity);
    void ResetPlots();
    void InvalidatePlots();
    void InvalidateRegressions();
    // The molecule the charts describe: the preview molecule outside the browse state when there is one,
    // else the focus molecule.
    CMolecule* GetChartSource() const;

    // Names (quor_doc_names.cpp): molecule names unique in any letter case, chart labels unique among the
    // charts. Each returns true when it changed something.
    bool RenameMolecule(int index, std::string name);
    bool RenameFocusMolecule(const std::string& name);
    bool SetTopLabel(std::string label);
    bool SetEntityLabel(CEntity* entity, std::string label);
    bool SetChartEntityLabel(CEntity* entity, const std::string& label);

    // View transforms (quor_doc_transforms.cpp), the workspace's drags. The molecule moves reach the preview
    // molecule alone in the two preview states, every molecule of a coupled document, else the focus
    // molecule: a coupled turn goes about the shown molecules' centroid (view states) or the focus molecule's
    // drawn centroid, and a coupled zoom shifts the molecules instead of scaling them. Slices, clipping planes
    // and legends move on every molecule of a coupled document, else the focus molecule's; the chart moves
    // act on the focus molecule's top entity and mark the molecule changed (0x20), a turn of a plot excepted.
    void DeltaTranslate(double dx, double dy);
    void DeltaRotate(const double r[16]);
    void DeltaScale(double s);
    void DeltaTranslateSlice(const std::string& label, double dx, double dy);
    void DeltaRotateSlice(const std::string& label, const double r[16]);
    void DeltaScaleSlice(const std::string& label, double s);
    void DeltaTranslateClipping(const std::string& label, int index, double dx, double dy);
    void DeltaRotateClipping(const std::string& label, int index, const double r[16]);
    void DeltaScaleClipping(const std::string& label, int index, double s);
    void DeltaTranslateLegend(const std::string& label, double dx, double dy);
    void DeltaScaleLegend(const std::string& label, double s);
    void DeltaTranslatePlot(double dx, double dy);
    void DeltaRotatePlot(const double r[16]);
    void DeltaScalePlot(double s);
    void DeltaTranslateMagnifier(double dx, double dy);
    void DeltaTranslateAxis(double d);
    void DeltaScaleAxis(double s);
    // The focus molecule's picked segment or bond; the change bits it reports.
    uint64_t DeltaTranslateSegment(double dx, double dy);
    uint64_t DeltaRotateSegment(const double r[16]);
    uint64_t DeltaTranslateBond(double d);
    uint64_t DeltaRotateBond(double degrees);
    // Every molecule, whatever the coupling and the states: moved, or turned about the view point c.
    void DeltaTranslateAll(double dx, double dy);
    void DeltaRotateGlobalAll(const double r[16], const double c[3]);
    // Where the view transform draws the model-space point p of m.
    static Vec3 DrawnPoint(const CMolecule& m, const Vec3& p);
    // The turn r about the view point c as one matrix: I * T(c) * r * T(-c).
    static void TurnAbout(const double r[16], const double c[3], double m[16]);
    // The centroid over all molecules' drawn positions; the result is the weight (atom count).
    int GetCentroid(double c[3]) const;
    // The same over the molecules shown in the document's place (show bit 0x4000) and the focus molecule,
    // and over the aligned molecules.
    int GetShownCentroid(double c[3]) const;
    int GetAlignedCentroid(double c[3]) const;
    // The largest distance of a drawn atom from the world origin, or the charts' radius when larger.
    double GetRadius() const;
    // Centres the document's atoms in the view and scales its molecules so that, at the workspace's global
    // scale, they fill a view whose shorter half-side is halfView (view units) whichever way they are turned.
    // An empty document gets the natural size (its scale times the global scale is 1).
    void FitToView(double halfView, double globalScale);
    bool SetFocusMolecule(CMolecule* m, bool update);
    bool SetFocusIndex(int i, bool update);
    COutputState& GetOutputState() { return outputState_; }
    void HideOutputWindow() { outputState_.CloseOutputWindow(true); }
    void RestoreOutputWindow() { outputState_.RestoreOutputWindow(); }
    void FocusChanged(int) { outputState_.RefreshOutputWindow(); }
    // A kept text of the focus molecule ("Output", "Archive", ...); null without one.
    const char* GetOutputText(const std::string& stream) const;
    // Captures the workspace into the molecule's one "Thumbnail.png"; for every molecule, each shown in turn.
    void MakeThumbnail(CMolecule* m);
    void MakeThumbnails();
    // The name database's preview of the document's molecule, drawn instead of the molecules in the preview
    // states; null when there is none.
    CMolecule* GetDatabasePreviewMolecule() const { return databasePreview_.get(); }
    void SetDatabasePreviewMolecule(std::unique_ptr<CMolecule> m) { databasePreview_ = std::move(m); }

    // The commands' calls: styles and show bits on the focus molecule, or on every molecule when the models
    // are global; centring, clearing, undo, status and point group.
    void SetModel(uint32_t low, uint32_t high);
    void SetShow(uint64_t bits);
    void ClearShow(uint64_t bits);
    void ToggleShow(uint32_t low, uint32_t high);
    void SetCustomLabelFormula(const std::string& formula);
    void Center();
    // A small molecule alone in the document drawn at a sensible share of the view (CMolecule::SizeForView).
    void SizeLoneMoleculeForView();
    // The workspace's zoom shared by every document; 0 without a workspace.
    static double SharedZoom();
    // Molecule edits (quor_doc_edits.cpp). Models: every molecule when the models are global, else the focus
    // molecule; coupled and CFDs the same with those switches; the last group works on the focus molecule.
    void SetPosition(const double* values);  // coupled; nothing in an empty document
    void SetEntityColor(uint32_t color);
    void ClearEntityShow(uint64_t mask);
    void GenerateCoordinates();
    void ForceAromatic();
    void ForceCanonical();
    void GenerateLabels();
    int GrowCycles();     // the sum of the molecules' counts
    int GrowCFDGroups();
    // These show a notice with what they did whenever they applied, also for 0, and return the total.
    int GrowHydrogens();
    int GrowBonds();
    int GrowPeptides();
    // Each molecule's folds back to the preference's count; the first refusal stops it with its messages.
    void DefaultFolds();
    int FindLigands();
    int UpdateBonds();
    int DeleteExtraneous(int* counts);
    void Terminate(int how, int which);
    // These refresh the views (and OnCheck the output window) also without a focus molecule.
    void OnCheck(double value, uint64_t bits);
    void SetCFDType(const std::string& name, unsigned value);
    void SetCFDRadius(const std::string& name, double radius);
    // Deletes each molecule from `first` on whose SMILES an earlier molecule has; the focus goes to the first.
    void RemoveDuplicateMolecules(int first);
    CMolecule* FindMoleculeByName(const std::string& name) const;  // in any letter case; null when none
    // Walks the molecule folders of a document and hands each to ImportStream (which takes nothing): 1 when
    // the file opened as a molecule list, else 0.
    int ImportMoleculeList(const std::string& path);
    void Clear();
    bool Undo();  // false when the focus molecule had nothing to undo; the views are refreshed either way
    bool UndoAvailable() const;
    void ClearPicksAndUndo();
    void GetStatus(CStatus& status) const;
    bool GetSymmetry(std::string& text) const;
    bool IsFocusTautomers() const;  // false above 100 atoms without asking
    // Starts the in-process minimiser on the focus molecule in a thread of its own; its progress arrives as
    // event 1001. A refusal (no library, a run already active, a read-only document, ...) is shown as one
    // message box; without a focus molecule (and a usable library) nothing happens.
    void Minimize(const char* keywords);
    // A read-only document, or a focus molecule whose minimisation is running.
    bool IsEditingBlocked() const;
    bool IsOutputWindowOpen() const { return outputState_.IsOutputWindowOpen(); }
    void ShowOutputWindow() { outputState_.ShowOutputWindow(); }
    void CloseOutputWindow(bool reopen) { outputState_.CloseOutputWindow(reopen); }
    // Reloads the open output window's text; the refreshes are counted for the tests.
    void UpdateOutputWindow() {
        ++outputUpdates_;
        outputState_.RefreshOutputWindow();
    }
    int GetOutputUpdates() const { return outputUpdates_; }
    // The Ramachandran plot (quor_doc_ramachandran.cpp), known by its data names: psi against phi per residue.
    CPlot* FindRamachandranPlot() const;
    bool HasRamachandranPlot() const { return FindRamachandranPlot() != nullptr; }
    void CreateRamachandranPlot();  // refreshes nothing
    void RemoveRamachandranPlot();  // the sheet rules stay

    // Files (quor_doc_file.cpp): Save As asks for a ".quormol" name (a Save result). Save Image As
    // (quor_doc_export.cpp) writes the workspace as PNG, JPEG or BMP.
    int SaveAs();
    bool SaveImageAs();
    // The whole document in a chosen format (quor_doc_export.cpp): 8 when cancelled, 0 for a refused target,
    // else Export's result. Export writes the document formats through the core's writer (1 once written,
    // 0 after a shown failure) and refuses the others.
    int SaveDocumentAs(bool submit);
    int Export(const std::string& path, bool submit);
    // The animation timer's steps: the focus back and forth over the molecules (false without a focus), and
    // the shown vibration (true while one moves).
    bool AnimateNextMolecule();
    bool AnimateMode();
    void StepFocus(int step);

    // The context bar and the minimiser (quor_doc_minimize.cpp).
    void SetValue(CStatus& status, const std::string& text);

    // Surfaces (quor_doc_display.cpp): the focus molecule's, or every molecule's when the document's surfaces
    // are global; nothing without a focus molecule. The setters redraw; the deletions leave that to the caller.
    // A new surface's label: with global surfaces "Surface%d" free in every molecule, centred on the
    // document's centroid; empty without a focus molecule.
    std::string AddSurface(const std::string& text);
    void DeleteGraphicByText(const std::string& text);
    void DeleteGraphic(const std::string& label);
    // Picks cleared first; the core's messages shown after each molecule. With global surfaces and more than
    // one molecule the ranges are brought in step unless the focus molecule fixed its own.
    void SetSurfaceDisplayByText(const std::string& text, bool on);
    void SetSurfaceDisplay(const std::string& label, bool on);
    void SetSurfaceDisplayByIndex(int index, bool on);
    // Null pointers: each molecule's own values' range, then (global surfaces, several molecules) the widest.
    void SetSurfaceRangeByText(const std::string& text, const float* minimum, const float* maximum);
    void SetSurfaceRange(const std::string& label, const float* minimum, const float* maximum);
    void SetSurfaceStyleByText(const std::string& text, int style);
    void SetSurfaceStyle(const std::string& label, int style);
    void SetOrbitalsStyle(int style);
    void SetSurfaceMapPropertyByText(const std::string& text, int property);
    void SetSurfaceMapProperty(const std::string& label, int property);
    void SetSurfaceLegendDisplay(const std::string& label, int value);
    void SetSurfaceGrid(const std::string& label, int value);
    void SetSurfaceFrameDisplayByText(const std::string& text, int value);
    void SetSurfaceFrameDisplay(const std::string& label, int value);
    void SetSurfaceFrame(const std::string& label, int value);
    void SetSurfaceBandsStateByText(const std::string& text, bool on);
    void SetSurfaceBandsState(const std::string& label, bool on);
    void SetSurfaceNumBandsByText(const std::string& text, int count);
    void SetSurfaceNumBands(const std::string& label, int count);
    void SwapPhase(const std::string& label);
    void SetSurfaceIsoValueByText(const std::string& text, double value);
    void SetSurfaceIsoValue(const std::string& label, double value);
    void SetSurfaceIsoPercentage(const std::string& label, double percentage);
    void SetSurfaceAccessible(const std::string& label, bool on);
    void SetSurfaceContourSteps(const std::string& label, int steps);
    // With global surfaces every molecule is clipped about the document's centroid.
    void SetSurfaceClippingActive(const std::string& label, int index, bool on);
    void SetSurfaceClippingFocus(const std::string& label, int index);
    // The focus molecule's: false and -1 without one.
    bool GetSurfaceClippingActive(const std::string& label, int index) const;
    int GetSurfaceClippingFocus(const std::string& label) const;
    int GetSurfaceStyle(const std::string& label) const;  // 0 without such a surface
    int GetOrbitalsStyle() const;                         // -1 without an orbital surface
    void GetCalculations(CCalculations& calculations) const;  // the focus molecule's; unchanged without one
    // The fields the mask names (kCalcKeywords, ...) on the focus molecule, or on every molecule when the
    // calculations are global; the views are refreshed in every case.
    void SetCalculations(const CCalculations& calculations, uint64_t mask);
    // The focus molecule's level of theory of its kept results; empty without a focus molecule.
    std::string GetAnalysisLevel() const;

protected:
    void MoleculeLeaving(const CMolecule* m) override { outputState_.ForgetMolecule(m); }

private:
    bool IsActive() const;
    // A path other than the document's own: asks before replacing, refuses a held folder, makes a new one.
    bool PrepareSaveTarget(const std::string& path, bool* made);
    // After a save refused because the document's folder was moved, removed or replaced: the document keeps
    // its molecules unsaved and forgets the folder, so that the next save asks for a name.
    void ForgetMovedFolder(CMsgStack& msgs);
    void WriteHtmlLink();

    bool IsNameCandidate() const;
    uint64_t handlePreviewPick(const uint32_t* record, int hits);
    // The molecule's pick or double pick with the read-only rule and the label copy; the working state.
    uint64_t pickFocus(CMolecule* focus, const uint32_t* record, int hits, bool doublePick, uint64_t& working);
    // The last two sources of a data column: a document rule's formula (true when there was one) and an
    // attached JCAMP-DX spectrum of the column's name.
    bool fillFromRule(CPlotData* data);
    void fillFromAttachment(CPlotData* data);
    void RememberDocumentFolder(const std::string& target);
    // Exactly one of text and label, or neither for the index form.
    void setSurfaceDisplay(const std::string* text, const std::string* label, int index, bool on);
    void setSurfaceRange(const std::string& name, bool byText, const float* minimum, const float* maximum);

    COutputState outputState_;
    CFileHandle moleculeStorage_;  // a one-molecule document's folder while it is held open
    FolderIdentity heldFolder_;    // the folder opened or last saved, the only one its own name's saves reach
    bool readOnly_ = false;
    bool checked_;
    bool animating_ = false;
    int animationStep_ = 1;  // +1 or -1, reversed at either end of the list
    uint64_t modified_ = 0;  // the document's own change bits
    bool modifiedFlag_ = false;
    std::string name_, path_, suffix_, htmlLink_;
    // Guarded: the side stack's owner may delete the sidebar first when the main window goes.
    QPointer<CHtmlSidebar> htmlSidebar_;
    std::unique_ptr<CMolecule> databasePreview_;
    int outputUpdates_ = 0;
};

// The user's document folder (Documents/QuorvelModel), made when missing; empty when there is no documents
// folder or after a reported failure to make it.
QString GetUserFolder();
