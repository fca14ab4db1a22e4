// The output browser: a combo box of output kinds above the text view, showing the focus molecule's kept
// text of the chosen kind and remembering in the document how far each text was scrolled.
#pragma once

#include <QWidget>

#include "model/analysis/output_text_edit.h"

class CMolList;
class CQuorDoc;
class QComboBox;
class QPrinter;

class COutputBrowser : public QWidget {
    Q_OBJECT
public:
    COutputBrowser(CMolList* document, QWidget* parent);

    CMolList* GetDocument() const { return document_; }
    int GetCurrentKind() const;
    void SetCurrentKind(int index);
    void ReloadText();
    void RestoreScrollPosition();
    void UpdateWindowTitle();
    void Print(QPrinter* printer);
    void Copy();
    void SelectAll();
    void Find();
    void FindNext();
    bool CanFindNext() const;
    bool HasText() const;
    COutputTextEdit* GetTextView() const { return textView_; }
    QComboBox* GetKindBox() const { return kindBox_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void comboIndexChanged(int index);
    void VerticalTriggered(int action);

protected:
    CQuorDoc* Doc() const;

    CMolList* document_;
    QComboBox* kindBox_ = nullptr;
    COutputTextEdit* textView_ = nullptr;
};

// The output browser of the active window's output window, if that is where the user works; else null.
COutputBrowser* ActiveOutputBrowser();
