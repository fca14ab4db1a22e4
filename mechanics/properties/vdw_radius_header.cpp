// Maintenance: prints a radius table as the source of the built-in table declaration, laid out as a
// periodic table.
#include "mechanics/properties/cpk_volume.h"
#include "runtime/messages.h"

namespace zq::properties {

int printVdwRadiusHeader(const int* count, const double* radii) {
    int last = 0;
    auto text = [&](const char* t) { last = printMsg("%s", t); };
    auto gaps = [&](int n) {
        for (int k = 0; k < n; ++k) last = printMsg("%7s ", "");
    };
    auto values = [&](int from, int to) {  // atomic numbers, inclusive
        for (int z = from; z <= to; ++z) last = printMsg("%7.4f,", radii[z - 1]);
    };
    for (const char* line : {"\n/*\n", " *  automatically generated header from \n", " *  ..property/volume/getVolume and \n",
                             " *  ..property/auxil/phys_prop\n", " *  Which were generated from scaled UFF values\n",
                             " *  and Bondi's original CPK values. \n", " *  Similar mods to match Charton, and Clarke\n",
                             " */\n"})
        text(line);
    last = printMsg("float vdwrad[%d] = { %7.4f, \n", *count + 2, 0.5);

    text("   "), values(1, 1), gaps(7), values(2, 2), text(" //  H .. He\n");
    text("   "), values(3, 4), gaps(1), values(5, 10), text(" // Li .. Ne\n");
    text("   "), values(11, 12), gaps(1), values(13, 18), text(" // Na .. Ar\n");
    // The d-block rows of periods 4 and 5 are split in two lines of five.
    const int dBlock[2][2] = {{19, 30}, {37, 48}};
    const char* comments[2][3] = {{" //  K .. Ca\n", " // Sc .. Zn\n", " // Ga .. Kr\n"},
                                  {" // Rb .. Sr\n", " //  Y .. Cd\n", " // In .. Xe\n"}};
    for (int p = 0; p < 2; ++p) {
        const int s = dBlock[p][0];
        text("   "), values(s, s + 1), gaps(7), text(comments[p][0]);
        text("   "), gaps(1), values(s + 2, s + 6);
        last = printMsg("\n   %7s ", "");
        values(s + 7, s + 11), gaps(3), text(comments[p][1]);
        text("   "), gaps(3), values(s + 12, s + 17), text(comments[p][2]);
    }
    // Periods 6 and 7: s block, the first f element, then the f block in two lines of seven.
    text("   "), values(55, 56), gaps(7), text(" // Cs .. Ba\n");
    text("   "), gaps(1), values(57, 57), gaps(7), text(" // La\n");
    text("      /**/ "), values(58, 64), text("\n");
    text("      /**/ "), values(65, 71), gaps(1), text(" // Ce .. Lu\n");
    last = printMsg("   %7s %7s ", "", "");
    values(72, 75), text("\n");
    last = printMsg("   %7s ", "");
    values(76, 80), text("\n");
    text("   "), gaps(3), values(81, 86), text(" // Tl .. Rn \n");
    text("   "), values(87, 88), gaps(7), text(" // Fr .. Ra\n");
    text("   "), gaps(1), values(89, 89), gaps(7), text(" // Ac\n");
    text("      /**/ "), values(90, 96), text("\n");
    text("      /**/ "), values(97, 103), gaps(1), text(" // Th .. Lr\n");
    text("  0.0};\n");
    text("\n");
    return last;
}

}  // namespace zq::properties
