// The force-field codes of a molecule record (forceFieldCode) and the families the code's number falls into.
#pragma once

#include <cstdint>

// ForceFieldCode (forceFieldCode).
enum ForceFieldCode : int32_t {
    kFfNotChosen = 0,
    kFfXOnly = 1,
    kFfMmff94 = 10,
    kFfMmffUb = 11,     // MMFFUB; MMFFUB=n gives 10 + n
    kFfMmffPolar = 12,  // MMFFUB=2: with induced dipoles, the last code of the MMFF94 family
    kFfSybyl = 20,
    kFfCharmm = 40,
    kFfAmber98 = 50,
    kFfAmber99 = 52,
    kFfMm4External = 128,  // MM4: 128 and up
};

namespace zq::molecule {

// Whose atom types and parameters the code takes.
enum class FfTyping : int32_t {
    kMmff,         // 0 (not chosen: the run takes MMFF94), 10 to 12
    kXOnly,        // 1
    kSybyl,        // 20
    kCharmm,       // 40
    kAmber,        // 50 to 55
    kMm4External,  // 128, 129: the outside MM4 engine
    kMm4,          // 130 to 138
    kOther,        // any other number
};

// Which non-bonded pair kernels evaluate the code's terms.
enum class FfNbKernel : int32_t {
    kPolar,     // 12, 51 to 55: 6-12 with induced dipoles
    kPlain,     // 11, 40, 50: 6-12 and plain Coulomb
    kSybyl,     // 20
    kBuffered,  // the others: buffered 14-7 and buffered Coulomb
};

struct FfFamily {
    FfTyping typing;
    FfNbKernel kernel;
    bool polarStores;     // 12, 51 to 59: polarisation stores, and the "Dipole/pol E" report line
    bool harmonicAngles;  // 20, 40, 50 to 55: angle terms live in the second (harmonic) angle list
    // 6-12 van der Waals and unbuffered charges (the polarisable kernels are of that kind too).
    constexpr bool unbuffered() const { return kernel == FfNbKernel::kPolar || kernel == FfNbKernel::kPlain; }
    constexpr bool mm4() const { return typing == FfTyping::kMm4External || typing == FfTyping::kMm4; }
};

// The families of one code; every test of the code against a range of numbers goes through here.
constexpr FfFamily ffFamily(int code) {
    const bool amber = code >= kFfAmber98 && code <= 55;
    FfTyping typing = FfTyping::kOther;
    if (code == kFfNotChosen || (code >= kFfMmff94 && code <= kFfMmffPolar))
        typing = FfTyping::kMmff;
    else if (code == kFfXOnly)
        typing = FfTyping::kXOnly;
    else if (code == kFfSybyl)
        typing = FfTyping::kSybyl;
    else if (code == kFfCharmm)
        typing = FfTyping::kCharmm;
    else if (amber)
        typing = FfTyping::kAmber;
    else if (code == kFfMm4External || code == 129)
        typing = FfTyping::kMm4External;
    else if (code >= 130 && code <= 138)
        typing = FfTyping::kMm4;

    FfNbKernel kernel = FfNbKernel::kBuffered;
    if (code == kFfMmffPolar || (code >= 51 && code <= 55))
        kernel = FfNbKernel::kPolar;
    else if (code == kFfMmffUb || code == kFfCharmm || code == kFfAmber98)
        kernel = FfNbKernel::kPlain;
    else if (code == kFfSybyl)
        kernel = FfNbKernel::kSybyl;

    const bool polarStores = code == kFfMmffPolar || (code >= 51 && code <= 59);
    const bool harmonicAngles = code == kFfSybyl || code == kFfCharmm || amber;
    return {typing, kernel, polarStores, harmonicAngles};
}

}  // namespace zq::molecule
