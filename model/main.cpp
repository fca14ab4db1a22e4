// ZQModel, the graphical model builder: start-up, the main window and the event loop.
#include <QApplication>
#include <QDebug>
#include <QFontInfo>
#include <QPixmap>
#include <QSplashScreen>
#include <QSurfaceFormat>

#include "core/gl/surface_format.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"
#include "model/shell/startup.h"

int main(int argc, char** argv) {
    InitShellResources();
    // Views are made only after this: they take the default format.
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tessellarion");
    QCoreApplication::setOrganizationDomain("tessellarion.com");
    QCoreApplication::setApplicationName("QuorvelModel v2");

    QString missing;
    if (!HasUsableOpenGL(&missing)) return ReportMissingOpenGL(missing);

    QSplashScreen splash(QPixmap(":/images/QuorvelModelAboutBox.png"));
    splash.show();

    const int pointSize = QFontInfo(QApplication::font()).pointSize();
    const QFont segoe("Segoe UI", pointSize);
    if (QFontInfo(segoe).family() == "Segoe UI") QApplication::setFont(segoe);

    const QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    qDebug("DEBUG: SampleBuffers = %s", format.samples() > 0 ? "YES" : "NO");
    qDebug("DEBUG: Samples = %d", format.samples());

    CustomStyleInstaller();
    CMainWindow window;
    window.show();
    splash.finish(&window);
    // finish() runs events until the window shows: a close that came meanwhile would leave a loop without
    // windows that never ends.
    if (!window.isVisible()) return 0;
    return app.exec();
}
