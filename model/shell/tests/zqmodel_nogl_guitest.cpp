// ZQModel itself without OpenGL: started with no GL integration for Qt's xcb platform, it shows its message
// box (and the message on standard error); the test closes the box as a window manager would, and the
// program exits with 1. Runs on its own Xvfb display, where the box is the only mapped window.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace {

// Interns the name on the server: the 0 lets the server create a missing atom, so XCB_ATOM_NONE
// comes back only when there is no reply. The caller of xcb owns the reply, and free accepts null.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

// The first mapped top-level window, or 0.
xcb_window_t mappedTopLevel(xcb_connection_t* c, xcb_window_t root) {
    xcb_window_t found = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
        // A window can be destroyed between the tree query and this one; its reply is then null
        // and the window is skipped.
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
        free(a);
    }
    free(tree);
    return found;
}

std::string windowName(xcb_connection_t* c, xcb_window_t w) {
    // Reads up to 256 four-byte units, 1024 bytes, of the title in whatever type it was stored.
    // The value has no terminating zero, hence the explicit length.
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string name = p ? std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) : "";
    free(p);
    return name;
}

TEST(ZQModel, WithoutOpenGLShowsTheMessageAndExits1) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_XCB_GL_INTEGRATION", "none");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(ZQMODEL_PATH, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    // A null name means the DISPLAY variable, which the program inherits too, so both talk to the
    // same server.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t box = 0;
    // At most 600 sleeps of 50 ms, 30 seconds in all.
    for (int i = 0; i < 600 && !box && program.state() == QProcess::Running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        box = mappedTopLevel(c, root);
    }
    ASSERT_NE(box, 0u) << "no message box appeared";
    EXPECT_EQ(windowName(c, box), "QuorvelModel");
    // The braces zero the fields that are not set below.
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = box;
    close.type = atom(c, "WM_PROTOCOLS");
    close.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    close.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c, 0, box, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
    // xcb buffers requests, so the event must be flushed before the connection closes.
    xcb_flush(c);
    xcb_disconnect(c);

    ASSERT_TRUE(program.waitForFinished(30000));
    // Tells a real exit with code 1 from a crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(err.contains("ZQModel needs OpenGL")) << err.toStdString();
}

}  // namespace
