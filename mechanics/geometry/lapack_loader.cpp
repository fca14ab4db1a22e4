// BLAS and LAPACK loaded on demand: OpenBLAS takes milliseconds to load and starts its worker threads then.
#include "mechanics/geometry/lapack_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace zq::geometry {

namespace {

// LAPACKE's library; its dependencies bring LAPACK and BLAS. Process-wide, opened once.
void* openLibrary() {
    static void* lib = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("GOTO_NUM_THREADS") &&
            !std::getenv("OMP_NUM_THREADS"))
            setenv("OPENBLAS_NUM_THREADS", "1", 0);
        lib = dlopen(ZQ_LAPACKE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("liblapacke.so.3", RTLD_NOW | RTLD_LOCAL);
    });
    return lib;
}

}  // namespace

void* lapackSymbol(const char* name) {
    if (void* linked = dlsym(RTLD_DEFAULT, name)) return linked;
    void* lib = openLibrary();
    return lib ? dlsym(lib, name) : nullptr;
}

}  // namespace zq::geometry
