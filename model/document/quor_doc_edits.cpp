// The document's molecule edits: each reaches every molecule when the document's switch for it is on, else
// the focus molecule; the growing operations and the fold reset say what they did in a notice.
#include <string>
#include <vector>

#include "core/base/prefs.h"
#include "model/document/quor_doc.h"
#include "model/host/msg_box.h"

namespace {

// Where the fold notices say they come from (the document's source and the line of each case).
constexpr char kFoldSource[] = "QuorDoc";
constexpr unsigned kFoldAllLine = 5724, kFoldFocusLine = 5736;

// The molecules a switch reaches: all of them when it is on, else the focus molecule, else none.
std::vector<CMolecule*> reached(const CQuorDoc& doc, int globalSwitch) {
    std::vector<CMolecule*> mols;
    if (globalSwitch) {
        for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) mols.push_back(doc.GetMolecule(i));
    } else if (CMolecule* focus = doc.GetFocus()) {
        mols.push_back(focus);
    }
    return mols;
}

// Sums a count over the models and shows it in a notice (the global text takes the count and the number of
// molecules, the focus text the count); no notice and 0 when nothing applies.
template <class Count>
int growAndTell(const CQuorDoc& doc, Count count, const char* globalText, const char* focusText) {
    const bool global = doc.GetGlobalModels() != 0;
    if (!global && !doc.GetFocus()) return 0;
    int sum = 0;
    for (CMolecule* m : reached(doc, doc.GetGlobalModels())) sum += count(m);
    const std::string text =
        global ? Format(globalText, sum, static_cast<int>(doc.NumberOfMolecules())) : Format(focusText, sum);
    CMsgBox box;
    box.ShowMessage(kLevelNote, text, "", 0);
    return sum;
}

}  // namespace

void CQuorDoc::SetPosition(const double* values) {
    if (NumberOfMolecules() == 0) return;
    for (CMolecule* m : reached(*this, GetGlobalCoupled())) m->SetPosition(values);
}

void CQuorDoc::SetEntityColor(uint32_t color) {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->SetEntityColor(color);
}

void CQuorDoc::ClearEntityShow(uint64_t mask) {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->ClearEntityShow(mask);
}

void CQuorDoc::GenerateCoordinates() {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->GenerateCoordinates();
}

void CQuorDoc::ForceAromatic() {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->ForceAromatic();
}

void CQuorDoc::ForceCanonical() {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->ForceCanonical();
}

void CQuorDoc::GenerateLabels() {
    for (CMolecule* m : reached(*this, GetGlobalModels())) m->GenerateLabels();
}

int CQuorDoc::GrowCycles() {
    int sum = 0;
    for (CMolecule* m : reached(*this, GetGlobalModels())) sum += m->GrowCycles();
    return sum;
}

int CQuorDoc::GrowCFDGroups() {
    int sum = 0;
    for (CMolecule* m : reached(*this, GetGlobalModels())) {
        int count = 0;
        m->GrowCFDGroups(count);
        sum += count;
    }
    return sum;
}

int CQuorDoc::GrowHydrogens() {
    return growAndTell(
        *this, [](CMolecule* m) { return m->GrowHydrogens(false); }, "Added %d hydrogen(s) to %d molecules.",
        "Added %d hydrogen(s).");
}

int CQuorDoc::GrowBonds() {
    return growAndTell(
        *this, [](CMolecule* m) { return m->GrowBonds(); }, "Added %d bond(s) to %d molecules.", "Added %d bond(s).");
}

int CQuorDoc::GrowPeptides() {
    return growAndTell(
        *this, [](CMolecule* m) { return m->GrowPeptides(); }, "Registered %d new peptide(s) in %d molecules.",
        "Registered %d new peptide(s).");
}

// The molecules before a refusal keep their new folds; no success notice follows a refusal.
void CQuorDoc::DefaultFolds() {
    const unsigned value = miscPrefs.DefaultFoldsValue;
    CMsgBox box;
    if (GetGlobalModels()) {
        for (size_t i = 0; i < NumberOfMolecules(); ++i)
            if (!GetMolecule(i)->DefaultFolds(value, box)) {
                box.Show(nullptr, false);
                return;
            }
        box.ShowMessage(kLevelNote,
                        Format("Restored %d molecules to default fold settings.", static_cast<int>(NumberOfMolecules())),
                        kFoldSource, kFoldAllLine);
    } else if (CMolecule* focus = GetFocus()) {
        if (!focus->DefaultFolds(value, box)) box.Show(nullptr, false);
        else box.ShowMessage(kLevelNote, "Restored current molecule to default fold settings.", kFoldSource, kFoldFocusLine);
    }
}

int CQuorDoc::FindLigands() {
    CMolecule* focus = GetFocus();
    return focus ? focus->FindLigands() : 0;
}

int CQuorDoc::UpdateBonds() {
    CMolecule* focus = GetFocus();
    return focus ? focus->UpdateBonds() : 0;
}

int CQuorDoc::DeleteExtraneous(int* counts) {
    CMolecule* focus = GetFocus();
    return focus ? focus->DeleteExtraneous(counts) : 0;
}

void CQuorDoc::Terminate(int how, int which) {
    if (CMolecule* focus = GetFocus()) focus->Terminate(how, which);
}

void CQuorDoc::OnCheck(double value, uint64_t bits) {
    if (CMolecule* focus = GetFocus()) focus->OnCheck(value, bits);
    UpdateAllViews(false);
    UpdateOutputWindow();
}

void CQuorDoc::SetCFDType(const std::string& name, unsigned value) {
    uint64_t changed = 0;
    if (GetFocus())
        for (CMolecule* m : reached(*this, GetGlobalCFDs())) changed |= m->SetCFDType(name, value);
    AddModifiedBits(changed);
    UpdateAllViews(false);
}

void CQuorDoc::SetCFDRadius(const std::string& name, double radius) {
    uint64_t changed = 0;
    if (GetFocus())
        for (CMolecule* m : reached(*this, GetGlobalCFDs())) changed |= m->SetCFDRadius(name, radius);
    AddModifiedBits(changed);
    UpdateAllViews(false);
}

// Of each group of molecules with one SMILES the lowest index stays; molecules below `first` are never
// deleted but still count as earlier ones. Deleting from the top down keeps the lower indices valid.
void CQuorDoc::RemoveDuplicateMolecules(int first) {
    if (NumberOfMolecules() <= 1) return;
    SetFocusIndex(0, true);
    std::vector<std::string> smiles;
    for (size_t i = 0; i < NumberOfMolecules(); ++i) smiles.push_back(GetMolecule(i)->PutToSmiles());
    for (int j = static_cast<int>(smiles.size()) - 1; j >= first && j > 0; --j)
        for (int i = 0; i < j; ++i)
            if (smiles[static_cast<size_t>(i)] == smiles[static_cast<size_t>(j)]) {
                DeleteMolecule(GetMolecule(static_cast<size_t>(j)));
                break;
            }
}

CMolecule* CQuorDoc::FindMoleculeByName(const std::string& name) const {
    std::string wanted = name;
    MakeUpper(wanted);
    for (size_t i = 0; i < NumberOfMolecules(); ++i)
        if (ToUpper(GetMolecule(i)->GetName()) == wanted) return GetMolecule(i);
    return nullptr;
}

// Each molecule is read and written to a memory stream for ImportStream, which imports nothing; the
// messages on the way are never shown.
int CQuorDoc::ImportMoleculeList(const std::string& path) {
    CMsgStack msgs;
    CFileHandle file;
    if (file.Open(path, "r", 0, msgs) != CFileHandle::kOpened) return 0;
    std::vector<std::string> names;
    if (!CFileHandle::OpenMoleculeList(file, names)) {
        file.Close();
        return 0;
    }
    for (const std::string& name : names) {
        CFileHandle storage;
        if (storage.Open(file.EntryPath(name), "r", CFileHandle::kPurposeEdit, msgs) != CFileHandle::kOpened) continue;
        CStream stream;
        stream.fopen();
        msgs.Clear();
        {
            CMolecule molecule("", "");
            molecule.GetFromStorage(storage, msgs);
            std::string bytes;
            molecule.PutToStream(bytes);
            stream.WriteString(bytes);
        }
        stream.Seek(0);
        ImportStream(stream, -1);
        storage.Clear();
    }
    if (NumberOfMolecules() > 0) SetFocusIndex(static_cast<int>(NumberOfMolecules()) - 1, true);
    file.Close();
    return 1;
}
