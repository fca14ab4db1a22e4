// The builder palette.
#include "model/workspace/entry_build.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/molecule/builder.h"

namespace {

// The code ends up in builder.m_nAtomType, where 0 means no atom type, so each code must be
// non-zero and distinct. Labels must be distinct as well, because EntryTriggered finds the button
// by its text.
struct AtomEntry {
    const char* label;
    const char* image;
    int code;
};
// In grid order: button i at row i mod 6, column i div 6.
const AtomEntry kAtomTypes[] = {
    {"Csp3", ":/images/sybyl/csp3.svg", 1}, {"Csp2", ":/images/sybyl/csp2.svg", 2},
    {"Csp", ":/images/sybyl/csp.svg", 4},   {"Car", ":/images/sybyl/car.svg", 3},
    {"C-", ":/images/sybyl/c-.svg", 36},    {"C+", ":/images/sybyl/c+.svg", 34},
    {"Nsp3", ":/images/sybyl/nsp3.svg", 5}, {"Nsp2", ":/images/sybyl/nsp2.svg", 6},
    {"Nsp", ":/images/sybyl/nsp.svg", 7},   {"Nar", ":/images/sybyl/nar.svg", 11},
    {"Si", ":/images/sybyl/si.svg", 27},    {"N+", ":/images/sybyl/n+.svg", 37},
    {"Psp3", ":/images/sybyl/psp3.svg", 12}, {"Osp3", ":/images/sybyl/osp3.svg", 8},
    {"Osp2", ":/images/sybyl/osp2.svg", 9}, {"Ssp3", ":/images/sybyl/ssp3.svg", 10},
    {"Ssp2", ":/images/sybyl/ssp2.svg", 18}, {"O+", ":/images/sybyl/o+.svg", 33},
    {"H", ":/images/sybyl/h.svg", 13},      {"F", ":/images/sybyl/f.svg", 16},
    {"Cl", ":/images/sybyl/cl.svg", 15},    {"Br", ":/images/sybyl/br.svg", 14},
    {"I", ":/images/sybyl/i.svg", 17},      {"O-", ":/images/sybyl/o-.svg", 35},
};

// Pictures of group keys 1-21 and ring keys 1-31.
const char* const kGroupImages[] = {
    "alkynyl", "allene", "amide", "amide1", "amide2", "carbonyl", "cyano", "ester", "ester1", "nitro", "nitro",
    "nitroso", "phosphineoxide", "sulfone", "sulfoxide", "vinyl", "azido", "isocyano", "azido", "carboxylateanion",
    "isocyano"};
// Key k uses element k - 1, so key 8 shows "phenyl". Inserting or removing a name shifts every
// later key, and the constructor's loop bound and kRingFamilies have to follow.
const char* const kRingImages[] = {
    "cyclopropyl", "cyclobutyl", "cyclopentyl", "cyclohexyl", "cyclohexyl1", "cycloheptane", "cycloheptane1",
    "phenyl", "naphthyl", "naphthyl1", "anthryl", "anthryl1", "anthryl2", "phenanthryl", "phenanthryl1",
    "phenanthryl2", "phenanthryl3", "phenanthryl4", "indene", "indene1", "indene2", "indene3", "indene4",
    "indene5", "indene6", "indene7", "fluorene", "fluorene1", "fluorene2", "fluorene3", "fluorene4"};

// Each key is stored as the item's user data, and cycleAttachment may later replace it there.
// Amide (3) and Carboxylic Acid/Ester (8) are the first keys of their families.
const PaletteListEntry kGroupsList[] = {{"Allenyl", 2}, {"Amide", 3}, {"Azido", 19}, {"Carboxylate Anion", 20},
                                 {"Carboxylic Acid/Ester", 8}, {"Isocyano", 21}, {"Nitro", 11},
                                 {"Phosphine Oxide", 13}, {"Sulfone", 14}, {"Sulfoxide", 15}};
const PaletteListEntry kRingsList[] = {{"Cyclopropane", 1}, {"Cyclobutane", 2}, {"Cyclopentane", 3},
                                {"Cyclohexane", 4}, {"Benzene", 8}, {"Naphthalene", 9}};

// Attachment families: first and last key; a key steps to the next and the last wraps to the first.
struct Family {
    int first, last;
};
const Family kGroupFamilies[] = {{3, 5}, {8, 9}};
const Family kRingFamilies[] = {{4, 5}, {6, 7}, {9, 10}, {11, 13}, {14, 18}, {19, 26}, {27, 31}};

// Returns 0 for a key that belongs to no family, which is unambiguous because keys start at 1.
// With the ring families, 11 goes to 12, 12 to 13 and 13 back to 11, while 8 gives 0.
template <size_t N>
int nextInFamily(const Family (&families)[N], int key) {
    for (const Family& f : families)
        if (key >= f.first && key <= f.last) return key == f.last ? f.first : key + 1;
    return 0;
}

int keyOf(const QComboBox* combo, int index) {
    const int i = index < 0 ? combo->currentIndex() : index;
    if (i < 0) return 0;
    // A separator carries no user data, so the conversion fails and the key becomes 0.
    bool ok = false;
    const int key = combo->itemData(i, Qt::UserRole).toInt(&ok);
    return ok ? key : 0;
}

// Uses find because indexing the map would insert a null icon for an unknown key.
QIcon* iconOf(const std::map<int, QIcon*>& icons, int key) {
    auto it = icons.find(key);
    return it == icons.end() ? nullptr : it->second;
}

}  // namespace

// The receiver becomes the parent of the action and therefore owns it. The connection is made by
// name at run time, so the receiver must have a slot EntryTriggered(QAction*).
CSybylToggle::CSybylToggle(const std::string& image, const std::string& label, int atomType, QObject* receiver)
    : QToolButton(nullptr), m_nAtomType(atomType), m_pIcon(new QIcon(QString::fromStdString(image))) {
    m_pAction = new QAction(*m_pIcon, QString::fromStdString(label), receiver);
    m_pAction->setCheckable(true);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setDefaultAction(m_pAction);
    setIconSize(QSize(36, 30));
    connect(this, SIGNAL(triggered(QAction*)), receiver, SLOT(EntryTriggered(QAction*)));
}

// CEntryBuild passes this pointer on through iconChanged and GetCurrentIcon, so an icon obtained
// there must not be used once the button is gone.
CSybylToggle::~CSybylToggle() { delete m_pIcon; }

// Builds the buttons, lists and layouts, then selects the first atom type, which overwrites the
// choice held in the shared builder. The signals of that selection are emitted before a caller can
// connect to this object, so the initial icon has to be fetched with GetCurrentIcon.
CEntryBuild::CEntryBuild(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    for (const AtomEntry& e : kAtomTypes) m_Toggles.push_back(new CSybylToggle(e.image, e.label, e.code, this));

    m_pAtomGrid = new QGridLayout;
    m_pAtomGrid->setContentsMargins(0, 0, 0, 0);
    m_pAtomGrid->setSpacing(4);
    // The grid fills column by column: button 7 (Nsp2) lands in row 1, column 1. The 24 buttons
    // fill six rows and four columns.
    for (size_t i = 0; i < m_Toggles.size(); ++i) m_pAtomGrid->addWidget(m_Toggles[i], int(i % 6), int(i / 6));
    for (int c = 0; c < 4; ++c) m_pAtomGrid->setColumnStretch(c, 10);
    m_pAtomRow = new QHBoxLayout;
    m_pAtomRow->addLayout(m_pAtomGrid);

    // The bound must match the length of kGroupImages. The icons are plain heap objects, freed in
    // the destructor.
    for (int k = 1; k <= 21; ++k)
        m_GroupIcons[k] = new QIcon(QString(":/images/groups/%1.png").arg(kGroupImages[k - 1]));
    for (int k = 1; k <= 31; ++k) m_RingIcons[k] = new QIcon(QString(":/images/rings/%1.png").arg(kRingImages[k - 1]));

    makeListEntry(tr("Groups"), kGroupsList, 10, SLOT(GroupsComboIndexChanged(int)), m_pGroupsAction, m_pGroupsButton,
                  m_pGroupsCombo);
    m_pGroupsCombo->setCurrentIndex(0);
    makeListEntry(tr("Rings"), kRingsList, 8, SLOT(RingsComboIndexChanged(int)), m_pRingsAction, m_pRingsButton,
                  m_pRingsCombo);
    // The separator goes in before item 4 and pushes Benzene from index 4 to 5, which is the index
    // selected next.
    m_pRingsCombo->insertSeparator(4);
    m_pRingsCombo->setCurrentIndex(5);

    m_pLowerGrid = new QGridLayout;
    m_pLowerGrid->setContentsMargins(0, 0, 0, 0);
    m_pLowerGrid->setSpacing(6);
    m_pLowerGrid->addWidget(m_pGroupsButton, 0, 0);
    m_pLowerGrid->addWidget(m_pGroupsCombo, 0, 1, 1, 3);
    m_pLowerGrid->addWidget(m_pRingsButton, 1, 0);
    m_pLowerGrid->addWidget(m_pRingsCombo, 1, 1, 1, 3);
    m_pLowerGrid->setColumnStretch(0, 0);
    m_pLowerGrid->setColumnStretch(1, 10);
    m_pLowerGrid->setColumnStretch(2, 0);

    // The buttons and lists were created without a parent; joining a layout installed on this
    // widget makes them its children, so Qt deletes them with it.
    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setContentsMargins(0, 0, 0, 0);
    m_pMainLayout->setSpacing(6);
    m_pMainLayout->addLayout(m_pAtomRow);
    m_pMainLayout->addLayout(m_pLowerGrid);
    m_pMainLayout->addStretch(10);

    // Must be cleared before the call below, which would otherwise return at once and leave the
    // builder and the buttons unset.
    m_bInitializing = false;
    EntryTriggered(m_Toggles.front()->GetAction());
}

// A checkable text button with its list; both choose through EntryTriggered.
template <size_t N>
void CEntryBuild::makeListEntry(const QString& text, const PaletteListEntry (&entries)[N], int visible, const char* listSlot,
                                QAction*& action, QToolButton*& button, QComboBox*& combo) {
    action = new QAction(text, this);
    action->setCheckable(true);
    button = new QToolButton;
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(button, SIGNAL(triggered(QAction*)), this, SLOT(EntryTriggered(QAction*)));
    combo = new QComboBox;
    combo->setEditable(false);
    combo->setMaxVisibleItems(visible);
    for (const PaletteListEntry& e : entries) combo->addItem(e.text, e.key);
    // activated is emitted for a choice by the user, even of the item already shown, but not for
    // setCurrentIndex. The constructor can therefore preset an item without choosing it.
    connect(combo, SIGNAL(activated(int)), this, listSlot);
}

CEntryBuild::~CEntryBuild() {
    for (auto& entry : m_GroupIcons) delete entry.second;
    for (auto& entry : m_RingIcons) delete entry.second;
}

int CEntryBuild::GetGroupKey(int index) const { return keyOf(m_pGroupsCombo, index); }
int CEntryBuild::GetRingKey(int index) const { return keyOf(m_pRingsCombo, index); }

// With no action, the builder is left as it is and the buttons and icon are brought in line with
// it.
void CEntryBuild::EntryTriggered() { EntryTriggered(nullptr); }

// Works in two steps: the action, if there is one, is written to the builder, and then the check
// marks and the icon are derived from the builder alone. Both steps are skipped during
// construction.
void CEntryBuild::EntryTriggered(QAction* action) {
    if (m_bInitializing) return;
    // At most one of the three numbers is non-zero afterwards, and any fragment is cleared.
    // fragmentChanged goes out before the buttons and m_pCurrentIcon are updated, so a listener
    // sees the new builder but still the previous icon.
    auto choose = [&](int atomType, int group, int ring) {
        builder.m_nAtomType = atomType, builder.m_nGroup = group, builder.m_nRing = ring;
        builder.m_nFragment = 0, builder.m_bUserFragment = 0;
        emit fragmentChanged();
    };
    if (action && action->text() == "Groups") {
        choose(0, GetGroupKey(-1), 0);
    } else if (action && action->text() == "Rings") {
        choose(0, 0, GetRingKey(-1));
    } else if (action) {
        for (CSybylToggle* t : m_Toggles)
            if (t->GetAction()->text() == action->text()) {
                choose(t->GetAtomType(), 0, 0);
                break;
            }
    }
    // Stays null when the builder holds no atom type, group or ring known here; iconChanged then
    // passes null to its listeners.
    m_pCurrentIcon = nullptr;
    for (CSybylToggle* t : m_Toggles) {
        const bool on = t->GetAtomType() == builder.m_nAtomType;
        // setChecked does not emit triggered, so this loop cannot call the slot again. It also
        // undoes the toggling that a click on an already chosen button causes.
        t->GetAction()->setChecked(on);
        if (on) m_pCurrentIcon = t->GetIcon();
    }
    m_pGroupsAction->setChecked(builder.m_nGroup != 0);
    if (builder.m_nGroup != 0) m_pCurrentIcon = iconOf(m_GroupIcons, builder.m_nGroup);
    m_pRingsAction->setChecked(builder.m_nRing != 0);
    // The ring is tested last, so its icon wins if both numbers are set.
    if (builder.m_nRing != 0) m_pCurrentIcon = iconOf(m_RingIcons, builder.m_nRing);
    emit iconChanged(m_pCurrentIcon);
    emit clicked();
}

// The index is not needed, since the key is read from the list's current item.
void CEntryBuild::GroupsComboIndexChanged(int) { EntryTriggered(m_pGroupsAction); }
void CEntryBuild::RingsComboIndexChanged(int) { EntryTriggered(m_pRingsAction); }

// Steps the chosen group or ring to the next attachment of its family. Nothing happens while an
// atom type is chosen, or for a key without a family such as Benzene (8).
void CEntryBuild::cycleAttachment() {
    if (builder.m_nAtomType != 0) return;
    QComboBox* combo = nullptr;
    int next = 0;
    if (builder.m_nGroup != 0) {
        combo = m_pGroupsCombo;
        next = nextInFamily(kGroupFamilies, GetGroupKey(-1));
    } else if (builder.m_nRing != 0) {
        combo = m_pRingsCombo;
        next = nextInFamily(kRingFamilies, GetRingKey(-1));
    }
    if (!combo || next == 0) return;
    // The new key replaces the old one in the list item, so the next call continues from it and
    // choosing the entry again later keeps that attachment. Amide thus runs through 3, 4, 5 and
    // back to 3 under the same text.
    combo->setItemData(combo->currentIndex(), next, Qt::UserRole);
    if (combo == m_pGroupsCombo) {
        builder.m_nGroup = next;
        m_pCurrentIcon = iconOf(m_GroupIcons, next);
    } else {
        builder.m_nRing = next;
        m_pCurrentIcon = iconOf(m_RingIcons, next);
    }
    // fragmentChanged and clicked are not emitted here; listeners learn of the new attachment
    // through the icon alone.
    emit iconChanged(m_pCurrentIcon);
}

#include "moc_entry_build.cpp"  // the header's meta-object code, linked with this file
