// Build step: reads a parameter file's MMFF94 term tables with the program's own readers and writes them,
// with the file itself, its first pass as a fresh process makes it and the parsed compiled-in type rules, as
// a C++ source that registers the image at start-up.
//   mmff_image_gen <folder holding params.MMFF94> <output .cpp>
#include <cstdio>
#include <string>

#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_table_image.h"
#include "runtime/job_settings.h"

using zq::forcefield::kMmffPassVariants;
using zq::forcefield::loadMmffParams;
using zq::forcefield::makeMmffPass;
using zq::forcefield::MmffParamFile;
using zq::forcefield::mmffParamFile;
using zq::forcefield::MmffPassImage;
using zq::forcefield::MmffTermTables;
using zq::forcefield::mmffTermTables;
using zq::forcefield::packMmffPass;
using zq::forcefield::packMmffTermTables;
using zq::forcefield::parseCompiledMmffRules;
using zq::forcefield::readMmffTermTables;
using zq::forcefield::TypeRule;
using zq::forcefield::unpackMmffPass;
using zq::forcefield::unpackMmffTermTables;

namespace {

// Writes the bytes as decimal numbers, 32 to a row, so 70 bytes make rows of 32, 32 and 6. The
// cast to unsigned char matters where char is signed: byte 0xE9 must come out as 233, not as a
// wrapped negative number. The closing 0 makes the array one longer than the data, so sizes are
// passed separately and never taken with sizeof.
void writeBytes(FILE* out, const char* name, const std::string& bytes) {
    std::fprintf(out, "alignas(8) const unsigned char %s[] = {", name);
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%s%u,", i % 32 == 0 ? "\n" : "", static_cast<unsigned char>(bytes[i]));
    std::fprintf(out, "0};\n");  // never empty
}

}  // namespace

// Loads the tables, packs them, checks that they unpack, then writes the source under a temporary
// name and renames it. Returns 2 for wrong arguments, 1 for a failure and 0 when the output is in
// place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mmff_image_gen <folder with params.MMFF94> <output.cpp>\n");
        return 2;
    }
    setProgramRoot(argv[1]);
    const MmffParamFile& file = mmffParamFile();
    // The order counts: the text is known to be present before the tables are read from it and
    // before it is dereferenced further down.
    if (loadMmffParams(0, 0, 0) != 0 || !file.text || readMmffTermTables(file) != 0) {
        std::fprintf(stderr, "mmff_image_gen: %s/params.MMFF94 does not load\n", argv[1]);
        return 1;
    }
    const std::string tables = packMmffTermTables(mmffTermTables());
    MmffTermTables check;
    // Checks only that the unpacker accepts the bytes; the values are not compared here.
    if (!unpackMmffTermTables(tables.data(), tables.size(), check)) {
        std::fprintf(stderr, "mmff_image_gen: the image does not read back\n");
        return 1;
    }
    // Lies in the same folder as the output, so the rename stays within one file system, and a run
    // that stops early leaves no partial file under the final name.
    const std::string temp = std::string(argv[2]) + ".tmp";  // renamed when whole
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) return 1;
    std::fprintf(out, "// Made by mmff_image_gen from params.MMFF94 at build time.\n");
    std::fprintf(out,
                 "#include \"mechanics/forcefield/mmff_rules.h\"\n"
                 "#include \"mechanics/forcefield/mmff_table_image.h\"\n\n"
                 "namespace zq::forcefield {\nnamespace {\n\n");
    const std::string text(*file.text);
    writeBytes(out, "kFileText", text);
    writeBytes(out, "kTables", tables);
    // A variant whose pass fails or speaks is left out: jobs needing it parse the file.
    std::string passes = "{", sizes = "{";
    // The position in both lists is the variant number, so a variant left out still takes its
    // place with nullptr and 0. If variant 1 fails, kPass2 remains the third entry.
    for (int v = 0; v < kMmffPassVariants; ++v) {
        MmffPassImage pass;
        if (!makeMmffPass(text, v, pass)) {
            passes += "nullptr, ";
            sizes += "0, ";
            continue;
        }
        const std::string bytes = packMmffPass(pass);
        // Unpacking overwrites pass, which is no longer needed once bytes holds the packed form.
        if (!unpackMmffPass(bytes.data(), bytes.size(), pass)) {
            std::fprintf(stderr, "mmff_image_gen: pass %d does not read back\n", v);
            std::fclose(out);
            return 1;
        }
        const std::string name = "kPass" + std::to_string(v);
        writeBytes(out, name.c_str(), bytes);
        passes += "reinterpret_cast<const char*>(" + name + "), ";
        sizes += std::to_string(bytes.size()) + ", ";
    }
    passes += "}";
    sizes += "}";
    const std::vector<TypeRule> rules = parseCompiledMmffRules();
    // These are raw memory images of TypeRule, so the generator and the program must be built with
    // the same layout of it, and the type must hold no pointers.
    writeBytes(out, "kRules",
               std::string(reinterpret_cast<const char*>(rules.data()), rules.size() * sizeof(TypeRule)));
    // The Register object hands over the image during static initialisation, before main runs. The
    // rule image stands outside the unnamed namespace so that other sources can link to it, and
    // its last number counts rules, not bytes.
    std::fprintf(out,
                 "\nconst MmffTableImage kImage{reinterpret_cast<const char*>(kFileText), %zu,\n"
                 "                            reinterpret_cast<const char*>(kTables), %zu,\n"
                 "                            %s,\n                            %s};\n\n"
                 "struct Register {\n    Register() { setMmffTableImage(&kImage); }\n} g_register;\n\n"
                 "}  // namespace\n\n"
                 "const MmffRuleImage zqMmffRuleImage{kRules, %zu};\n\n"
                 "}  // namespace zq::forcefield\n",
                 text.size(), tables.size(), passes.c_str(), sizes.c_str(), rules.size());
    // fclose flushes the last buffer and can fail on a full disk, so its result is tested before
    // the rename puts the file in place.
    const bool ok = !std::ferror(out) && std::fclose(out) == 0 && std::rename(temp.c_str(), argv[2]) == 0;
    return ok ? 0 : 1;
}
