// The Video Format dialog: what OpenGL the main window's workspace really got, read with its context
// current. It only shows; the about box opens it.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

class CGLFormatDialog : public QDialog {
    Q_OBJECT
public:
    explicit CGLFormatDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    QLabel *m_pAlpha, *m_pRGBA, *m_pOverlay, *m_pOpenGLOverlay, *m_pSampleBuffers, *m_pAccumulationBuffer,
        *m_pDirectRendering, *m_pVersionFlags;
    QLabel *m_pRedBuffer, *m_pGreenBuffer, *m_pBlueBuffer, *m_pAlphaBuffer, *m_pDepthBuffer;
    QTextEdit* m_pExtensionString;
    QPushButton* m_pOKButton;

private slots:
    void on_m_pOKButton_clicked() { accept(); }

private:
    void Fill();
};

// A context version as the version bits of the Qt OpenGL module's format (desktop versions set every bit up
// to their own; OpenGL ES 2 and 3 set the ES 2.0 bit).
int OpenGLVersionFlags(int major, int minor, bool es);
