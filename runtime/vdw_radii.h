// Built-in van der Waals radii per element and the user's overrides of them.
#pragma once

enum : int { kVdwRadiusCount = 104 };  // atomic numbers 0 (dummy) to 103

extern "C" {

// Fills the first min(*count, kVdwRadiusCount) radii (Å) with the built-in values, then with the user's
// values under the key "Software\Tessellarion\<product>\VDWRadii". Returns 0, or the not-found code when
// the key cannot be opened (the built-in values stay). Prints nothing.
int getRegVdwRadii(double* radii, const int* count);

}  // extern "C"

// The built-in radius (Å) of an atomic number 0 to 103, without the user's overrides; 0 outside.
double builtInVdwRadius(int atomicNumber);

// The user's value name of an atomic number 0 to 103 ("Dummy", "Hydrogen", ...); null outside.
const char* vdwRadiusName(int atomicNumber);
