// The shared library's own entry: the load-time start of the runtime, its program root, the thread-output-close
// callback.
#include <dlfcn.h>

#include <string>

#include "mechanics/engine/engine_services.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "mechanics/properties/logp_model.h"
#include "minlib/zqmin.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

static_assert(sizeof(ZqCfdCentre) == sizeof(CfdCentre), "the header's centre record is the library's");

namespace {

// The runtime takes the program root from the caller's program; the data files lie beside the library
// instead (bin/.. by the runtime's short-folder rule), so the library passes its own path.
void useLibraryLocation() {
    const std::string folder = moduleFolderOf(reinterpret_cast<const void*>(&useLibraryLocation));
    if (!folder.empty()) setProgramFolder((folder + "libZQMin.so").c_str());
}

// No signal traps, no termination watcher, no RETURN file: the process is the caller's. Its standard output
// too: messages are dropped until the caller installs an output callback.
__attribute__((constructor)) void startLibrary() {
    initBackEnd(0, nullptr);
    setOutputCB(nullptr);
    useLibraryLocation();
    zq::molecule_io::setMmTrapTestsAllowed(false);
    zq::engine::installEngineServices();
}

}  // namespace

extern "C" {

void MMSetThrdOutputCloseCB(ZqThrdOutputCloseCB callback) {
    setThrdOutputCloseCB(callback);
}

}  // extern "C"
