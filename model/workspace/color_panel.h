// The Colors panel: edits the colour of `colorPrefs` that the kind of the last picked entity uses, or the
// workspace background when nothing is picked.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QRgb>
#include <cstdint>

class CRGBColor;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

// The swatch: the colour filled over the whole frame.
class CColorSample : public QFrame {
    Q_OBJECT
public:
    explicit CColorSample(QWidget* parent = nullptr);
    QRgb SetColor(uint32_t packed);
    QRgb GetSampleColor() const { return m_Color; }
    QSize sizeHint() const override { return QSize(50, 50); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QRgb m_Color = 0;
};

namespace Ui {
struct ColorPanel {
    QVBoxLayout* vboxLayout;
    QLabel* m_pColorLabel;
    CColorSample* m_pColorSample;
    QGridLayout* gridLayout;
    QLabel *m_pRedLabel, *m_pGreenLabel, *m_pBlueLabel;
    QSlider *m_pRedSlider, *m_pGreenSlider, *m_pBlueSlider;
    QLabel *m_pRedPercent, *m_pGreenPercent, *m_pBluePercent;
    QHBoxLayout* hboxLayout;
    QPushButton* m_pDefaultButton;
    void setupUi(QDialog* panel);
};
}  // namespace Ui

class CColorPanel : public QDialog {
    Q_OBJECT
public:
    CColorPanel(QWidget* parent, Qt::WindowFlags flags);

    void SelectColor(uint32_t low, uint32_t high);
    void UpdateColorName();
    void UpdateSample();
    void UpdateSliders();
    uint32_t GetColor() const;
    void SetColor(uint32_t packed);
    void SetDefaultColor();

    const Ui::ColorPanel& Form() const { return m_Ui; }
    CRGBColor* GetEditedColor() const { return m_pColor; }
    uint32_t GetKindLow() const { return m_nKindMask[0]; }
    uint32_t GetKindHigh() const { return m_nKindMask[1]; }

signals:
    void hidden();
    void shown();

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private slots:
    void colorSliderValueChanged(int);
    void defaultClicked();

private:
    void redraw();

    Ui::ColorPanel m_Ui;
    uint32_t m_nKindMask[2] = {0, 0};
    CRGBColor* m_pColor = nullptr;
    bool m_bActive = false;
};

// The entry of `colorPrefs` that a kind edits, given the focus molecule's display mask and the top entity
// (null when the kind was given, not picked); null only for a CFD centre whose type has no colour.
CRGBColor* ColorOfKind(uint32_t low, uint32_t high, uint64_t show, const class CEntity* entity);
