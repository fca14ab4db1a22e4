// Built-in van der Waals radii per element and the user's overrides of them.
#include "runtime/vdw_radii.h"

#include <string>

#include "runtime/user_settings.h"

namespace {

// Supplies a radius for each atomic number from a compiled-in table and, on request, lays the
// user's settings over it. kDefaultRadii and kElementNames run in parallel: the atomic number
// indexes both, so an entry moved in one must move in the other. getRegVdwRadii copies the
// built-in radii first and reads the settings second, so the caller's array is filled even when no
// settings open. The two lookup functions read the tables alone and so never show an override.
constexpr double kDefaultRadii[kVdwRadiusCount] = {  // Å, by atomic number
    0.5,    1.2,    1.17,   1.1025, 1.2348, 2.0,    1.92,   1.55,   1.52,   1.5138, 1.4598, 1.3428, 1.359,
    2.025,  2.1,    1.8657, 1.8153, 1.782,  1.7406, 1.7154, 1.5291, 1.4832, 1.4283, 1.4148, 1.3608, 1.332,
    1.3104, 1.2924, 1.2753, 1.5723, 1.2438, 1.9719, 1.926,  1.9035, 1.8918, 1.8855, 1.863,  1.8513, 1.5291,
    1.6389, 1.5057, 1.4058, 1.4238, 1.3734, 1.3491, 1.3338, 1.3041, 1.4166, 1.2816, 2.0079, 1.9764, 1.989,
    2.0115, 2.025,  1.9818, 2.0331, 1.6668, 1.5849, 1.6002, 1.6227, 1.6092, 1.5957, 1.584,  1.5723, 1.5156,
    1.5525, 1.5426, 1.5336, 1.5264, 1.5183, 1.5102, 1.638,  1.4139, 1.4265, 1.3815, 1.3293, 1.404,  1.278,
    1.2393, 1.4814, 1.2168, 1.9566, 1.9332, 1.9665, 2.1195, 2.1375, 2.1438, 2.205,  1.6551, 1.5651, 1.5282,
    1.5408, 1.5273, 1.5408, 1.5408, 1.5219, 1.4967, 1.5021, 1.4904, 1.485,  1.4787, 1.4733, 1.4616, 1.4562};

// Value names as the user's settings spell them (American Aluminum, Sulfur, Cesium).
constexpr const char* kElementNames[kVdwRadiusCount] = {
    "Dummy",        "Hydrogen",    "Helium",    "Lithium",      "Beryllium", "Boron",      "Carbon",
    "Nitrogen",     "Oxygen",      "Fluorine",  "Neon",         "Sodium",    "Magnesium",  "Aluminum",
    "Silicon",      "Phosphorus",  "Sulfur",    "Chlorine",     "Argon",     "Potassium",  "Calcium",
    "Scandium",     "Titanium",    "Vanadium",  "Chromium",     "Manganese", "Iron",       "Cobalt",
    "Nickel",       "Copper",      "Zinc",      "Gallium",      "Germanium", "Arsenic",    "Selenium",
    "Bromine",      "Krypton",     "Rubidium",  "Strontium",    "Yttrium",   "Zirconium",  "Niobium",
    "Molybdenum",   "Technetium",  "Ruthenium", "Rhodium",      "Palladium", "Silver",     "Cadmium",
    "Indium",       "Tin",         "Antimony",  "Tellurium",    "Iodine",    "Xenon",      "Cesium",
    "Barium",       "Lanthanum",   "Cerium",    "Praseodymium", "Neodymium", "Promethium", "Samarium",
    "Europium",     "Gadolinium",  "Terbium",   "Dysprosium",   "Holmium",   "Erbium",     "Thulium",
    "Ytterbium",    "Lutetium",    "Hafnium",   "Tantalum",     "Tungsten",  "Rhenium",    "Osmium",
    "Iridium",      "Platinum",    "Gold",      "Mercury",      "Thallium",  "Lead",       "Bismuth",
    "Polonium",     "Astatine",    "Radon",     "Francium",     "Radium",    "Actinium",   "Thorium",
    "Protactinium", "Uranium",     "Neptunium", "Plutonium",    "Americium", "Curium",     "Berkelium",
    "Californium",  "Einsteinium", "Fermium",   "Mendelevium",  "Nobelium",  "Lawrencium"};

}  // namespace

// Both bounds are tested before the table is read: 103 is the last number to reach it, and -1 or
// 104 gives 0.0, which no entry of the table has.
double builtInVdwRadius(int atomicNumber) {
    return atomicNumber >= 0 && atomicNumber < kVdwRadiusCount ? kDefaultRadii[atomicNumber] : 0.0;
}

const char* vdwRadiusName(int atomicNumber) {
    return atomicNumber >= 0 && atomicNumber < kVdwRadiusCount ? kElementNames[atomicNumber] : nullptr;
}

extern "C" int getRegVdwRadii(double* radii, const int* count) {
    // A null argument makes n zero, and a zero or negative *count skips both loops too. The key is
    // still opened, so the status tells whether it exists.
    int n = count && radii ? *count : 0;
    // A count of 200 is cut to 104: radii[104] and above stay as the caller left them, and neither
    // table is read past its end.
    if (n > kVdwRadiusCount) n = kVdwRadiusCount;
    for (int i = 0; i < n; ++i) radii[i] = kDefaultRadii[i];

    const std::string keyPath = std::string("Software\\Tessellarion\\") + kRegistryProduct + "\\VDWRadii";
    // One open reads the file; the lookups below are answered from the values the key then holds.
    UserSettingsKey key;
    const int status = key.open(keyPath.c_str());
    if (status != kSettingsOk) return status;
    // A missing or malformed value keeps the built-in radius.
    for (int i = 0; i < n; ++i) key.readReal(kElementNames[i], &radii[i]);
    // The results of readReal are dropped, so a key without a single usable radius still reports
    // success.
    return kSettingsOk;
}
