// Fuzz target: a template centre list made from the bytes goes to getPharm; a record that comes back is
// rescaled, read and released, and every centre type's written name must read back as its code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mechanics/molecule/cfd_types.h"
#include "mechanics/pharmacophore/pharm_record.h"
#include "runtime/messages.h"

using zq::molecule::cfdTypeCode;
using zq::molecule::cfdTypeName;
using zq::molecule::kCfdTypeNameSize;

namespace {

int dropMessage(const char*) {
    return 0;
}

constexpr size_t kEntryBytes = 12;

// Types that steer the parser into its classes, then raw 32-bit codes.
constexpr uint32_t kTypes[] = {0u,          0x80000000u, 0xC0000000u, 0x80000002u, 0x80000040u, 0x80020000u,
                               0x80000042u, 0x80000080u, 0x80020042u, 0x80000001u, 0x8000FF00u, 6u,
                               7u,          8u,          501u,        0x80000011u};

uint32_t bytes4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setOutputCB(dropMessage), true);
    (void)quiet;
    std::vector<CfdCentre> list;
    for (size_t at = 1; at + kEntryBytes <= size; at += kEntryBytes) {
        const uint8_t* p = data + at;
        CfdCentre c;
        c.type = static_cast<int32_t>(p[0] < 0xF0 ? kTypes[p[0] % 16] : bytes4(p + 8));
        c.group = static_cast<int8_t>(p[1]) % 12;
        c.x = static_cast<int8_t>(p[2]) / 8.0;
        c.y = static_cast<int8_t>(p[3]) / 8.0;
        c.z = static_cast<int8_t>(p[4]) / 8.0;
        c.radius = p[5] / 40.0;
        c.weight = static_cast<int8_t>(p[6]) / 16.0;
        c.priority = p[7] % 7 - 1;
        list.push_back(c);

        char name[kCfdTypeNameSize];
        const int32_t raw = static_cast<int32_t>(bytes4(p + 8));
        if (raw != 0 && cfdTypeCode(cfdTypeName(raw, name)) != raw) std::abort();
    }
    char message[kPharmMessageSize];
    std::memset(message, 'x', sizeof message);
    PharmRecord* record =
        getPharm(static_cast<int>(list.size()), list.data(), size > 0 ? data[0] & 1 : 0, message);
    if (std::strlen(message) >= kPharmMessageSize) std::abort();
    if (!record) return 0;
    if (record->nCentres < 1 || record->nSets < 1 || record->setLast.back() != record->nCentres - 1)
        std::abort();
    modPharmRads(record, 2.0);
    double transform[16];
    if (getAlignRotx3(record, 0, nullptr, nullptr, nullptr, transform, nullptr, nullptr, nullptr) != 1)
        std::abort();
    if (releasePharm(record) != 0) std::abort();
    return 0;
}
