// main of GUI test binaries: the builder's OpenGL format, then the QApplication, then the tests; at exit, the
// leak check waits for every other thread to be gone. Listing the tests (CTest's discovery) needs no display.
#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include "core/gl/surface_format.h"
#include "testsupport/gui/thread_exit.h"

namespace {
// Mesa unloads its driver at exit, before LeakSanitizer looks: its frames would have no module name for the
// suppressions to match. Loaded drivers are kept to the end.
void pinMesaDrivers() {
    dl_iterate_phdr([](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium") || std::strstr(name, "libLLVM")))
            dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
    }, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Registered before anything starts a thread, so it runs after the destructors that stop Qt's own.
    std::atexit(zq::guitest::AwaitOtherThreadsAtExit);
    QSurfaceFormat::setDefaultFormat(BuilderSurfaceFormat());
    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    pinMesaDrivers();
    return status;
}
