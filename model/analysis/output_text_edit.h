// The read-only view of an engine text, with Find, Find Next and Print from keys and its context menu, and
// the "Find in Output" dialog that Find runs.
#pragma once

#include <QDialog>
#include <QTextEdit>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPrinter;

class CFindInOutputDialog : public QDialog {
    Q_OBJECT
public:
    explicit CFindInOutputDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    QString GetFindText() const;
    // Puts the text into the field, selected, with the focus.
    void SetFindText(const QString& text);
    bool IsCaseSensitive() const;
    bool IsWholeWords() const;
    bool IsBackwards() const;

    QLabel* m_pEditLabel = nullptr;
    QLineEdit* m_pEdit = nullptr;
    QCheckBox* m_pCaseSensitiveCheck = nullptr;
    QCheckBox* m_pWholeWordsCheck = nullptr;
    QCheckBox* m_pBackwardsCheck = nullptr;
    QDialogButtonBox* m_pButtonBox = nullptr;
};

class COutputTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit COutputTextEdit(QWidget* parent = nullptr);
    // Loads a text (UTF-8; null empties the view) scrolled to `position`. The text shown already, same
    // address and same bytes, is left alone so the user's place and selection stay.
    void SetOutputText(const char* text, int position);
    // Sets the vertical scroll bar's slider, laying out as much of the text as that needs.
    void ScrollTo(int position);
    QSize sizeHint() const override;
    void PrintWithDialog(QPrinter* printer);
    // One search from the cursor; past the last match it wraps once.
    void SearchText();
    bool CanFind() const { return true; }
    bool CanFindNext() const { return !searchText_.isEmpty() && found_; }
    bool IsFindNextEnabled() const;
    CFindInOutputDialog* GetFindDialog() const { return findDialog_; }
    const QString& GetSearchText() const { return searchText_; }
    bool IsFound() const { return found_; }

public slots:
    void Print();
    void Find();
    void FindNext();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void SetOutputFont();

    CFindInOutputDialog* findDialog_ = nullptr;
    QString searchText_;
    bool found_ = false;
    const char* shownText_ = nullptr;  // compared by address
    std::string shownBytes_;           // and by content: a buffer may be refilled in place
};

// True when the view holds text: enables Print and answers the browser's HasText.
bool IsTextEditNotEmpty(const QTextEdit* view);
