// The shell tests' own HOME, XDG_CONFIG_HOME and installation folder, set before main so Qt's settings and the core's preference
// store never touch the user's.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/host/tests/host_fixture.h"

namespace {
struct TempHome {
    std::string path;
    TempHome() {
        char pattern[] = "/tmp/zq_shell_home_XXXXXX";
        path = mkdtemp(pattern);
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        // An installation with an (empty) name database, so no load message interrupts a test.
        std::filesystem::create_directories(path + "/install/Databases/Model");
        setenv("ZQ_INSTALL_PATH", (path + "/install").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
} g_home;
}  // namespace

namespace zq::guitest {
QString TestHome() { return QString::fromStdString(g_home.path); }

void SetProgramIdentity() {
    QCoreApplication::setOrganizationName("Tessellarion");
    QCoreApplication::setOrganizationDomain("tessellarion.com");
    QCoreApplication::setApplicationName("QuorvelModel v2");
}
}  // namespace zq::guitest
