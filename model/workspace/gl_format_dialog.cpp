/*
 * Shows what the workspace's OpenGL context offers: buffer sizes, multisampling, direct rendering,
 * version bits and extensions. The constructor builds group boxes of labels and a read-only text
 * box, then calls Fill once, so the dialog is a snapshot from the moment it was created. Fill
 * makes the workspace's context current, collects all values, releases the context and then writes
 * the texts. If there is no workspace or its context cannot be made current, the bare captions
 * remain.
 */
#include "model/host/model_host.h"
#include "model/workspace/gl_format_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "model/workspace/gl_workspace.h"

// Last: Xlib's macros (None, Bool, Status) would break the Qt headers.
#include <GL/glx.h>

#ifndef GL_SAMPLES
// Both are standard OpenGL tokens, defined here in case the system header does not supply them.
#define GL_SAMPLES 0x80A9
#define GL_SAMPLE_BUFFERS 0x80A8
#endif

int OpenGLVersionFlags(int major, int minor, bool es) {
    // The embedded versions are not cumulative across 2.0: 1.0 gives 0x80, 1.1 gives 0x280, and
    // 2.0 or later gives 0x800 alone.
    if (es) return major >= 2 ? 0x800 : (minor >= 1 ? 0x200 | 0x80 : 0x80);
    // 1.1 .. 2.1 take bits 0 .. 6, 3.0 .. 4.3 bits 12 .. 19.
    static const int desktop[][3] = {{1, 1, 0x1},     {1, 2, 0x2},     {1, 3, 0x4},     {1, 4, 0x8},
                                     {1, 5, 0x10},    {2, 0, 0x20},    {2, 1, 0x40},    {3, 0, 0x1000},
                                     {3, 1, 0x2000},  {3, 2, 0x4000},  {3, 3, 0x8000},  {4, 0, 0x10000},
                                     {4, 1, 0x20000}, {4, 2, 0x40000}, {4, 3, 0x80000}};
    int flags = 0;
    for (const auto& v : desktop)
        if (major > v[0] || (major == v[0] && minor >= v[1])) flags |= v[2];
    return flags;
}

namespace {
// The label has no parent of its own; adding it to a layout installed on a group box makes it a
// child of that box.
QLabel* label(const char* name, const QString& text, QVBoxLayout* layout) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    layout->addWidget(l);
    return l;
}
// A titled group box and the named layout inside it.
template <class Layout>
Layout* group(QGroupBox** box, const char* name, const QString& title, const char* layoutName) {
    *box = new QGroupBox(title);
    (*box)->setObjectName(name);
    // Constructing the layout with the box installs it there. The box itself joins the dialog
    // later, when it is added to the grid.
    auto* layout = new Layout(*box);
    layout->setObjectName(layoutName);
    return layout;
}
QString onOff(bool on) { return on ? "enabled" : "disabled"; }
QString trueFalse(bool on) { return on ? "true" : "false"; }
}  // namespace

CGLFormatDialog::CGLFormatDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
    setObjectName("CGLFormatDialogClass");
    setWindowTitle(tr("Video Format"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName("gridLayout");
    QGroupBox *settings, *extensions, *image;
    auto* v = group<QVBoxLayout>(&settings, "groupBox_2", tr("Settings:"), "vboxLayout");
    m_pAlpha = label("m_pAlpha", tr("Alpha:"), v);
    m_pRGBA = label("m_pRGBA", tr("RGBA:"), v);
    m_pOverlay = label("m_pOverlay", tr("Overlay:"), v);
    m_pOpenGLOverlay = label("m_pOpenGLOverlay", tr("Has OpenGL Overlay:"), v);
    m_pSampleBuffers = label("m_pSampleBuffers", tr("Has Sample Buffers:"), v);
    m_pAccumulationBuffer = label("m_pAccumulationBuffer", tr("Accumulation Buffer:"), v);
    m_pDirectRendering = label("m_pDirectRendering", tr("Direct Rendering:"), v);
    m_pVersionFlags = label("m_pVersionFlags", tr("Version Flags:"), v);
    auto* h = group<QHBoxLayout>(&extensions, "groupBox_3", tr("Extensions:"), "hboxLayout");
    m_pExtensionString = new QTextEdit;
    m_pExtensionString->setObjectName("m_pExtensionString");
    m_pExtensionString->setReadOnly(true);
    h->addWidget(m_pExtensionString);
    auto* v1 = group<QVBoxLayout>(&image, "groupBox", tr("Image Buffer:"), "vboxLayout1");
    m_pRedBuffer = label("m_pRedBuffer", tr("Red:"), v1);
    m_pGreenBuffer = label("m_pGreenBuffer", tr("Green:"), v1);
    m_pBlueBuffer = label("m_pBlueBuffer", tr("Blue:"), v1);
    m_pAlphaBuffer = label("m_pAlphaBuffer", tr("Alpha:"), v1);
    m_pDepthBuffer = label("m_pDepthBuffer", tr("Z-Buffer"), v1);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("hboxLayout1");
    buttons->addStretch();
    m_pOKButton = new QPushButton(tr("OK"));
    m_pOKButton->setObjectName("m_pOKButton");
    buttons->addWidget(m_pOKButton);
    grid->addWidget(settings, 0, 0, 1, 1);
    grid->addWidget(extensions, 0, 1, 2, 1);
    grid->addWidget(image, 1, 0, 1, 1);
    grid->addLayout(buttons, 2, 0, 1, 2);
    // Connects slots named on_<object name>_<signal> to the dialog's children. The object names
    // must be set and the widgets placed in the dialog before this call.
    QMetaObject::connectSlotsByName(this);
    // Comes last because Fill writes to the labels created above.
    Fill();
}

void CGLFormatDialog::Fill() {
    QOpenGLWidget* workspace = ModelHost().WorkspaceView();
    if (!workspace) return;
    // Every value comes from the workspace's own context, not whichever happens to be current. The samples
    // are those of the framebuffer object the workspace draws into, which makeCurrent binds: the widget's
    // format and its context report none.
    workspace->makeCurrent();
    QOpenGLContext* context = workspace->context();
    // makeCurrent reports no failure, so the current context is compared before any GL call is
    // made.
    if (!context || QOpenGLContext::currentContext() != context) return;
    QOpenGLFunctions* gl = context->functions();
    // A query that the context rejects leaves the value at 0, so the item is shown as 0 or
    // disabled.
    auto get = [gl](GLenum what) {
        GLint value = 0;
        gl->glGetIntegerv(what, &value);
        return static_cast<int>(value);
    };
    const int samples = get(GL_SAMPLES), sampleBuffers = get(GL_SAMPLE_BUFFERS);
    const int red = get(GL_RED_BITS), green = get(GL_GREEN_BITS), blue = get(GL_BLUE_BITS), alpha = get(GL_ALPHA_BITS);
    const int depth = get(GL_DEPTH_BITS);
    const int accum = get(GL_ACCUM_RED_BITS) + get(GL_ACCUM_GREEN_BITS) + get(GL_ACCUM_BLUE_BITS) +
                      get(GL_ACCUM_ALPHA_BITS);
    // GLX reports on the current context, so this has to happen before doneCurrent. Where the
    // context was not created through GLX, these are null and direct rendering reads as disabled.
    Display* display = glXGetCurrentDisplay();
    GLXContext glx = glXGetCurrentContext();
    const bool direct = display && glx && glXIsDirect(display, glx);
    const QSurfaceFormat format = context->format();
    const char* extensions = reinterpret_cast<const char*>(gl->glGetString(GL_EXTENSIONS));
    // Rejected queries leave error flags in the context; clearing them keeps later checks in the
    // workspace's drawing from finding errors raised here.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    workspace->doneCurrent();

    // The RGBA and two overlay lines are fixed texts, not queried values.
    m_pRGBA->setText("RGBA: " + trueFalse(true));
    m_pOverlay->setText("Overlay: " + onOff(false));
    m_pOpenGLOverlay->setText("Has OpenGL overlay: " + trueFalse(false));
    m_pAlpha->setText("Alpha: " + onOff(alpha > 0));
    m_pDirectRendering->setText("Direct Rendering: " + onOff(direct));
    // Four samples read as "Multisample: 4"; without a sample buffer the count is not shown.
    m_pSampleBuffers->setText(sampleBuffers ? QString("Multisample: %1").arg(samples) : "Multisample: disabled");
    m_pAccumulationBuffer->setText(accum ? QString("Accumulation Buffer: %1").arg(accum)
                                         : "Accumulation Buffer: disabled");
    m_pRedBuffer->setText(QString("Red: %1").arg(red));
    m_pGreenBuffer->setText(QString("Green: %1").arg(green));
    m_pBlueBuffer->setText(QString("Blue: %1").arg(blue));
    m_pAlphaBuffer->setText(QString("Alpha: %1").arg(alpha));
    m_pDepthBuffer->setText(QString("Z-Buffer: %1").arg(depth));
    // The version is that of the context actually created. A desktop 3.3 context is shown as
    // 0x0000f07f.
    const int flags = OpenGLVersionFlags(format.majorVersion(), format.minorVersion(), context->isOpenGLES());
    m_pVersionFlags->setText(QString::asprintf("Version Flags: 0x%08x", flags));
    // The extension string is one space-separated list, shown here with one name per line. Core
    // profile contexts return null for it, which leaves the box empty.
    m_pExtensionString->setPlainText(extensions ? QString::fromLatin1(extensions).replace(' ', '\n') : QString());
}

#include "moc_gl_format_dialog.cpp"  // the header's meta-object code, linked with this file
