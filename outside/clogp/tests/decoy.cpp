// A decoy libclogp.so: loading it ends the process at once with status 77, so a test sees that it was taken.
#include <unistd.h>

namespace {

__attribute__((constructor)) void refuse() {
    _exit(77);
}

}  // namespace
