// The builder palette: 24 atom-type buttons, the Groups and Rings entries with their lists, writing the choice
// into the core library's `builder`.
#pragma once

#include <QIcon>
#include <QToolButton>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;

struct PaletteListEntry {  // an entry of the Groups or Rings list and its key
    const char* text;
    int key;
};

class CSybylToggle : public QToolButton {
    Q_OBJECT
public:
    CSybylToggle(const std::string& image, const std::string& label, int atomType, QObject* receiver);
    ~CSybylToggle() override;

    int GetAtomType() const { return m_nAtomType; }
    QIcon* GetIcon() const { return m_pIcon; }
    QAction* GetAction() const { return m_pAction; }

private:
    int m_nAtomType;
    QIcon* m_pIcon;
    QAction* m_pAction;
};

class CEntryBuild : public QWidget {
    Q_OBJECT
public:
    explicit CEntryBuild(QWidget* parent = nullptr);
    ~CEntryBuild() override;

    QIcon* GetCurrentIcon() const { return m_pCurrentIcon; }
    // The key stored with an item of the Groups or Rings list; a negative index means the current item.
    // 0 without an item or integer data.
    int GetGroupKey(int index) const;
    int GetRingKey(int index) const;

signals:
    void iconChanged(QIcon*);
    void fragmentChanged();
    void clicked();

public slots:
    void EntryTriggered(QAction* action);
    void EntryTriggered();
    void cycleAttachment();

private slots:
    void GroupsComboIndexChanged(int);
    void RingsComboIndexChanged(int);

private:
    template <size_t N>
    void makeListEntry(const QString& text, const PaletteListEntry (&entries)[N], int visible, const char* listSlot,
                       QAction*& action, QToolButton*& button, QComboBox*& combo);

    bool m_bInitializing = true;
    QIcon* m_pCurrentIcon = nullptr;
    std::vector<CSybylToggle*> m_Toggles;
    std::map<int, QIcon*> m_GroupIcons;
    std::map<int, QIcon*> m_RingIcons;
    QAction* m_pGroupsAction = nullptr;
    QToolButton* m_pGroupsButton = nullptr;
    QComboBox* m_pGroupsCombo = nullptr;
    QAction* m_pRingsAction = nullptr;
    QToolButton* m_pRingsButton = nullptr;
    QComboBox* m_pRingsCombo = nullptr;
    QGridLayout* m_pAtomGrid = nullptr;
    QHBoxLayout* m_pAtomRow = nullptr;
    QGridLayout* m_pLowerGrid = nullptr;
    QVBoxLayout* m_pMainLayout = nullptr;
};
