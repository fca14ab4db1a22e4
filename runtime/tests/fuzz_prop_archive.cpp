// Fuzz target: arbitrary bytes read as a property archive, then addressed, written and read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/messages.h"
#include "runtime/prop_archive.h"

namespace {

void readFrom(std::string& text, MmPropList* list, const char* stopText) {
    if (text.empty()) return;
    if (FILE* f = fmemopen(&text[0], text.size(), "r")) {
        int count = 0;
        readPropArc(f, list, &count, stopText);
        fclose(f);
    }
}

std::string writeOut(const MmPropList& list) {
    char* buffer = nullptr;
    size_t size = 0;
    std::string text;
    if (FILE* f = open_memstream(&buffer, &size)) {
        int count = 0;
        writePropArc(&list, f, &count);
        fclose(f);
        text.assign(buffer, size);
    }
    free(buffer);
    return text;
}

// Every getter looks its name up, so only the first records are addressed, at the corners that matter.
void address(const MmPropList& list) {
    const size_t kRecords = 16;
    for (size_t i = 0; i < list.props.size() && i < kRecords; ++i) {
        const auto& p = list.props[i];
        for (int mode = 0; mode <= 2; ++mode) {
            for (int row = 0; row <= 2; ++row) {
                for (int col = 0; col <= 3; ++col) {
                    int isText = 0;
                    getPropValues(p->name.c_str(), &isText, row, col, mode, &list);
                }
            }
        }
        getPropValues(p->name.c_str(), nullptr, p->rows, p->cols, 0, &list);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setOutputCB(nullptr), true);
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    resetPropState();
    setPropArcTitle(nullptr);
    MmPropList list;
    readFrom(text, &list, nullptr);
    address(list);
    std::string written = writeOut(list);
    MmPropList again;
    readFrom(written, &again, nullptr);
    address(again);

    // As a section of a molecule input.
    resetPropState();
    readFrom(text, &list, "ENDSYSPROP");
    resetPropState();
    return 0;
}
