// Method family of a method and basis pair, and its short display text.
#pragma once

// Family bits of a method and basis pair; kFamilyKcal marks energies stored in kcal/mol, not hartree.
enum MethodFamily : int {
    kFamilyQuantum = 1,  // base of every quantum method
    kFamilyCorrelated = 2,
    kFamilySemiEmpirical = 4,  // set together with kFamilyKcal and kFamilyLav
    kFamilyKcal = 8,           // mechanics and semi-empirical methods
    kFamilyLav = 16,           // LAV basis (and semi-empirical methods)
    kFamilyLacv = 32,          // LACV basis
    kFamilyDn = 256,           // DN basis
    kFamilySemiEmpiricalSet = kFamilySemiEmpirical | kFamilyKcal | kFamilyLav,
};

// Each text length: 0 or less, a terminated text; positive, exactly that many characters, blank-padded
// and not terminated. Terminated outputs need room for 32 characters (the display text for 64). Null
// outputs are skipped.
void parseMethodFamily(const char* method, const char* basis, char* prefix, char* methodWord, char* parenText,
                       int* family, int methodLength, int basisLength, int prefixLength, int methodWordLength,
                       int parenLength);
// The entry the archive reader uses; the same as parseMethodFamily.
void getMethodFamily(const char* method, const char* basis, char* prefix, char* methodWord, char* parenText,
                     int* family, int methodLength, int basisLength, int prefixLength, int methodWordLength,
                     int parenLength);
void getMethodFamilyText(const char* method, const char* basis, char* display, int methodLength,
                         int basisLength, int displayLength);
