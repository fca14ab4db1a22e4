// Fuzz target: arbitrary bytes as a packed document, unpacked into a fresh temporary folder, and as a stored
// sheet. A refused one gives one message and leaves the folder (or sheet) empty; an accepted one packs (or
// writes) again, and that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/molecule/document_store.h"
#include "core/molecule/sheet.h"
#include "core/storage/storage.h"

namespace {

std::string freshFolder() {
    std::string path = "/tmp/zq_fuzz_document_XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    return path;
}

void fuzzSheet(const std::string& text) {
    CSheet sheet, again;
    CMsgStack msgs;
    if (!sheet.GetFromText(text, msgs)) {
        if (msgs.GetSize() != 1 || !(sheet == CSheet())) std::abort();
        return;
    }
    if (!again.GetFromText(sheet.PutToText(), msgs) || !(again == sheet)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzSheet(bytes);
    const std::string folder = freshFolder();
    CMsgStack msgs;
    if (!UnpackDocument(bytes, folder, msgs)) {
        std::vector<std::string> names;
        if (msgs.GetSize() != 1 || !CUtf8::ReadDirectory(folder, names) || !names.empty()) std::abort();
        RemoveFolderTree(folder);
        return 0;
    }
    std::string packed, again;
    if (!PackDocumentFolder(folder, packed, msgs)) std::abort();
    const std::string second = freshFolder();
    if (!UnpackDocument(packed, second, msgs) || !PackDocumentFolder(second, again, msgs) || again != packed)
        std::abort();
    RemoveFolderTree(folder);
    RemoveFolderTree(second);
    return 0;
}
