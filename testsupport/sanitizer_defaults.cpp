// The sanitizer runtime's defaults for every program of the sanitized build (the environment's ASAN_OPTIONS
// still adds to them). g++ 12's runtime mistakes a thread-local block of a loaded library that happens to
// start 16 bytes into a page for an old glibc header and reads an address and length out of the block before
// it; LeakSanitizer's tracer then dies on them at exit ("Tracer caught signal 11"), now and then, in programs
// that load Qt's plugins and Mesa. Without that hook the blocks are still scanned as the heap chunks they
// are. Where /proc does not show this process (the runs tested without /proc), LeakSanitizer cannot stop the
// threads to look and would end every run with status 1; the runtime cannot read ASAN_OPTIONS there either.
#include <unistd.h>

extern "C" const char* __asan_default_options() {
    return ::access("/proc/self/task", F_OK) == 0 ? "intercept_tls_get_addr=0"
                                                  : "intercept_tls_get_addr=0:detect_leaks=0";
}
