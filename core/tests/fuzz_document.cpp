// Fuzz target: arbitrary bytes as a packed document, unpacked into a fresh temporary folder. A refused one
// gives one message and leaves the folder empty; an accepted one packs again, and that packing unpacks to the
// same tree.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/document_store.h"
#include "core/storage.h"

namespace {

std::string freshFolder() {
    std::string path = "/tmp/zq_fuzz_document_XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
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
