// The builder's document: a molecule list with a name, a file and the tab bar's flags. The least the frame
// needs; reading and saving documents come with the file commands.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

#include "core/molecule.h"

class CHtmlSidebar;

class CQuorDoc : public CMolList {
public:
    CQuorDoc() = default;
    ~CQuorDoc() override;

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetPath() const { return path_; }
    void SetPath(const std::string& path) { path_ = path; }
    const std::string& GetSuffix() const { return suffix_; }
    void SetSuffix(const std::string& suffix) { suffix_ = suffix; }
    const std::string& GetHtmlLink() const { return htmlLink_; }
    // Stores the link (an installation-folder prefix becomes ".") and gives the document a new sidebar on
    // it; the earlier sidebar is released first. An empty link changes nothing.
    void SetHtmlLink(const QString& link);
    CHtmlSidebar* GetHtmlSidebar() const;
    // Shows another document's sidebar too (Continue): one more use of it.
    void ShareHtmlSidebar(CQuorDoc* from);
    bool IsReadOnly() const { return readOnly_; }
    void SetReadOnly(bool on) { readOnly_ = on; }
    bool IsChecked() const { return checked_; }
    void SetChecked(bool on) { checked_ = on; }
    bool IsAnimating() const { return animating_; }
    void SetAnimating(bool on) { animating_ = on; }

    void AddNewMolecule();
    int GetFocusIndex() const;
    uint64_t GetFocusState() const;
    void SetFocusState(uint32_t low, uint32_t high);
    // The document's own modified bits and its molecules'.
    uint64_t GetModified() const;
    void SetModified(uint64_t bits) { modified_ |= bits; }

    void UpdateAllViews(bool rebuildPreview);
    void UpdateTitle(bool force);
    // On closing: asks whether to save a modified document; the answer code goes to *answer.
    bool QuerySaveChanges(bool offerApplyToAll, int* answer);
    bool SaveForClose(int answer);
    bool Save(const QString& path);
    bool OpenDocument(const std::string& path);
    bool OpenMolecule(const std::string& path, bool readOnly);
    void GetBounds(double x[2], double y[2], double z[2]) const;
    std::string LookupMoleculeName() const;

private:
    bool IsActive() const;

    std::string name_, path_, suffix_, htmlLink_;
    bool readOnly_ = false;
    bool checked_ = false;
    bool animating_ = false;
    uint64_t modified_ = 0;
    // Guarded: the side stack's owner may delete the sidebar first when the main window goes.
    QPointer<CHtmlSidebar> htmlSidebar_;
};

// The user's document folder (Documents/QuorvelModel), made when missing; empty after a reported failure.
QString GetUserFolder();
