// The context bar under the workspace: steps through and plays the active document's molecules, and shows
// one page for what the focus molecule is doing (a value, an editable measurement, a label, a surface
// style, the Insert switch, the minimiser's progress with Stop, the orbital plot's style).
#pragma once

#include <QStackedWidget>
#include <QStringList>
#include <QWidget>

#include "core/base/records.h"

class QAction;
class QComboBox;
class QEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

class CAnimateBar : public QWidget {
    Q_OBJECT
public:
    explicit CAnimateBar(QWidget* parent);
    ~CAnimateBar() override;

    void UpdateDisplay();
    void UpdateAnimationControls();
    void ShowValuePage();
    void ShowMeasurementPage();
    void ShowLabelPage();
    void ShowSurfacePage();
    void ShowAddFragmentPage();
    void ShowMinimizerPage();
    void ShowMOPlotPage();

    // The page for a status, as UpdateDisplay chooses it (tests fill the status themselves).
    void ShowStatus(const CStatus& status);
    const CStatus& GetStatus() const { return m_Status; }

signals:
    void PostCloseClicked();

protected:
    // The measurement box: typing not confirmed by Return is dropped when the box loses the focus, and
    // Edit's keys with nothing of the box's own to act on go to the molecule.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void OnPlayClicked();
    void OnSliderPressed();
    void OnSliderValueChanged(int position);
    void OnStepBackwardClicked();
    void OnStepForwardClicked();
    void OnPostEditFinished();
    void OnGraphicsComboActivated(int index);
    void OnAddFragmentInsertTriggered(QAction* action);
    void OnMinimizeStopTriggered(QAction*);
    void OnMOPlotComboActivated(int index);

public:
    CStatus m_Status;
    QWidget* m_pAnimationPage;
    QPushButton* m_pPlayButton;
    QSlider* m_pSlider;
    QPushButton* m_pStepBackwardButton;
    QPushButton* m_pStepForwardButton;
    QHBoxLayout* m_pAnimationLayout;
    QStackedWidget* m_pPageStack;
    QWidget* m_pValuePage;
    QLabel* m_pValueLabel;
    QLineEdit* m_pValueEdit;
    QHBoxLayout* m_pValueLayout;
    QWidget* m_pMeasurementPage;
    QLabel* m_pMeasurementLabel;
    QLineEdit* m_pPostEdit;
    QPushButton* m_pPostCloseButton;
    QHBoxLayout* m_pMeasurementLayout;
    QWidget* m_pLabelPage;
    QLabel* m_pLabel;
    QHBoxLayout* m_pLabelLayout;
    QWidget* m_pSurfacePage;
    QLabel* m_pSurfaceLabel;
    QComboBox* m_pGraphicsCombo;
    QHBoxLayout* m_pSurfaceLayout;
    QWidget* m_pAddFragmentPage;
    QAction* m_pInsertAction;
    QToolButton* m_pInsertButton;
    QHBoxLayout* m_pAddFragmentLayout;
    QWidget* m_pMinimizerPage;
    QProgressBar* m_pProgressBar;
    QAction* m_pStopAction;
    QToolButton* m_pStopButton;
    QHBoxLayout* m_pMinimizerLayout;
    QWidget* m_pMOPlotPage;
    QLabel* m_pMOPlotLabel;
    QComboBox* m_pMOPlotCombo;
    QHBoxLayout* m_pMOPlotLayout;

private:
    // Loads the molecule's value into the measurement box, which starts an empty undo history; unless
    // `force`, text the user is typing over that same value stays.
    void refreshPostEdit(bool force);
    // Keys go back to the workspace view.
    void focusView();

    QString m_PostValue;                // the value last loaded into the measurement box
    const void* m_pPostDoc = nullptr;   // the document it was read from (compared, never used)
    bool m_bApplyingValue = false;      // a typed value is being applied (its refusal may show a box)
};

// A stack of right-aligned labels; nothing constructs it yet.
class CLabelStack : public QStackedWidget {
public:
    CLabelStack(const QStringList& labels, int current, QWidget* parent);
    ~CLabelStack() override;
};
