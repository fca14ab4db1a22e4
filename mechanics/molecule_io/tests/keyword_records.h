// A fresh record and the keyword parser's call for the tests that read keywords through it (the force-field
// keywords in molecule_io's tests, the cLogP model's in properties').
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "testsupport/test_support.h"

namespace zq::test::keywords {

// An empty message: nothing was printed; else the printed text holds it.
inline void expectPrinted(const MessageCapture& capture, const char* message) {
    if (message[0] == '\0') {
        EXPECT_EQ(capture.text(), "");
    } else {
        EXPECT_NE(capture.text().find(message), std::string::npos) << capture.text();
    }
}

// A record with the built-in defaults and no keywords applied yet; pre sets flag bits before parsing.
struct Pre {
    uint32_t flags = 0, flags2 = 0;
    int postSolvent = 0;
};

inline std::unique_ptr<MmMolecule> freshRecord(const Pre& pre = {}) {
    auto mol = std::make_unique<MmMolecule>();
    initMmDefaults(mol.get());
    mol->flags = pre.flags;
    mol->flags2 = pre.flags2;
    mol->options.postSolventModel = pre.postSolvent;
    return mol;
}

inline int parse(MmMolecule* mol, const char* text) {
    int32_t cycles = 0;
    return zq::molecule_io::parseMmKeywords(text, mol, &cycles, &mol->hintNames, &mol->hintCount, &mol->hintCapacity);
}

constexpr uint32_t kVariant = kMm2FfVariant;
constexpr uint32_t kFallback = kMmFfFallback;

}  // namespace zq::test::keywords
