// ZQModel as a process on its own Xvfb display, where its window is the only mapped one; the test closes it
// as a window manager would.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
}

std::string windowName(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string name = p ? std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) : "";
    free(p);
    return name;
}

// The mapped top-level window of the title (the splash has none), or 0.
xcb_window_t mappedTopLevel(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
    xcb_window_t found = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && windowName(c, children[i]) == title) found = children[i];
        free(a);
    }
    free(tree);
    return found;
}


// Starts ZQModel with a home of its own and an installation folder holding an (empty) name database.
void startProgram(QProcess& program, const QTemporaryDir& home, bool withOpenGL) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!withOpenGL) env.insert("QT_XCB_GL_INTEGRATION", "none");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    QDir().mkpath(home.path() + "/install/Databases/Model");
    env.insert("ZQ_INSTALL_PATH", home.path() + "/install");
    // Mesa unloads its driver before LeakSanitizer looks, so the driver's allocations carry no module name
    // to suppress; the frame's own leaks are checked by the in-process tests.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    program.setProcessEnvironment(env);
    program.start(ZQMODEL_PATH, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
}

// Waits for the program's mapped window of the title and asks it to close until the program ends; false
// when no such window appeared.
bool closeWindow(QProcess& program, const std::string& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t window = 0;
    for (int i = 0; i < 1200 && !window && program.state() == QProcess::Running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window = mappedTopLevel(c, root, title);
    }
    // Asked again until the program ends: a request that comes before the window's own event loop runs
    // may be taken by another loop.
    for (int i = 0; window && i < 600 && !program.waitForFinished(100); ++i) {
        xcb_client_message_event_t close{};
        close.response_type = XCB_CLIENT_MESSAGE;
        close.format = 32;
        close.window = window;
        close.type = atom(c, "WM_PROTOCOLS");
        close.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
        close.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return window != 0;
}

// Whether the program ended; one that still runs is killed.
::testing::AssertionResult ended(QProcess& program) {
    if (program.state() == QProcess::NotRunning) return ::testing::AssertionSuccess();
    program.kill();
    program.waitForFinished();
    return ::testing::AssertionFailure() << "still running; " << program.readAllStandardError().toStdString();
}

// Starts the program, closes its window of the title and waits for its end.
void runAndClose(QProcess& program, const QTemporaryDir& home, bool withOpenGL, const std::string& title) {
    ASSERT_TRUE(home.isValid());
    startProgram(program, home, withOpenGL);
    ASSERT_TRUE(closeWindow(program, title)) << "no window \"" << title << "\" appeared";
    ASSERT_TRUE(ended(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

TEST(ZQModel, WithoutOpenGLShowsTheMessageAndExits1) {
    QTemporaryDir home;
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(runAndClose(program, home, false, "QuorvelModel"));
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains("ZQModel needs OpenGL")) << err.toStdString();
}

// The splash closes when the window shows; closing the window ends the loop with 0 and stores its place.
TEST(ZQModel, StartsAndClosesCleanly) {
    QTemporaryDir home;
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(runAndClose(program, home, true, "QuorvelModel Graphical User Interface"));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    QFile settings(home.path() + "/config/Tessellarion/QuorvelModel v2.conf");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settings.readAll().contains("MainWindowSize"));
}

}  // namespace
