// The auto analysis through the build's real engines: the tests' installation linked to them, the shipped
// name database, and acetone as the palette builds it.
#pragma once

#include <QStandardPaths>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "core/base/base.h"
#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/utilities.h"
#include "model/shell/main_window.h"

namespace zq::guitest {

// The tests' installation folder holds the engines in "P4", as the processor flavour names it.
inline std::filesystem::path EngineFolder() { return std::filesystem::path(GetInstallPath()) / GetEngineFlavourFolder(); }

// The tests' installation takes the build's engines (its "P4" leads to the build's bin/) and ZQMin.
inline void UseRealEngines() {
    for (const char* program : {"psi4", "mopac"})
        ASSERT_FALSE(QStandardPaths::findExecutable(program).isEmpty())
            << "install " << program << " (tools/install_deps.sh)";
    namespace fs = std::filesystem;
    const fs::path install = GetInstallPath(), build = ZQ_BUILD_ROOT;
    std::error_code ec;
    fs::remove_all(EngineFolder(), ec);
    fs::create_symlink(build / "bin", EngineFolder());
    fs::create_directories(install / "bin");
    for (const char* lib : {"libZQMin.so", "libclogp.so"})
        fs::create_symlink(build / "bin" / lib, install / "bin" / lib, ec);
}

// The shipped name database, loaded while it lives.
struct ShippedNameEntries {
    ShippedNameEntries() {
        nameDatabase.Startup(ZQ_NAME_DATABASE);
        nameDatabase.Shutdown();
    }
    ~ShippedNameEntries() { nameDatabase.Unload(); }
    ShippedNameEntries(const ShippedNameEntries&) = delete;
    ShippedNameEntries& operator=(const ShippedNameEntries&) = delete;
};

// Acetone as the palette leaves it: heavy atoms in the screen's plane, hydrogens as open valences, C=O double.
inline CMolecule* NewAcetone(CMainWindow* w) {
    w->show();
    w->NewTriggered();
    auto* doc = static_cast<CQuorDoc*>(GetActiveDocument());
    if (!doc) return nullptr;
    CMolecule* m = doc->GetFocus();
    CCenter* c = m->AddAtom(6, {0, 0, 0});
    m->AddBond(c, m->AddAtom(8, {0, 1.21, 0}), kBondDouble);
    for (double side : {-1.0, 1.0}) {
        const Vec3 u{side * std::cos(M_PI / 6), -std::sin(M_PI / 6), 0};
        CCenter* methyl = m->AddAtom(6, {1.51 * u[0], 1.51 * u[1], 0});
        m->AddBond(c, methyl);
        const Vec3 v{-u[1], u[0], 0}, z{0, 0, 1};
        const double along = std::cos(70.5 * M_PI / 180), across = std::sin(70.5 * M_PI / 180);
        for (int k = 0; k < 3; ++k) {
            const double phi = 2 * M_PI * k / 3;
            Vec3 h;
            for (int i = 0; i < 3; ++i)
                h[i] = methyl->GetPosition()[i] + 1.09 * (along * u[i] + across * (std::cos(phi) * v[i] + std::sin(phi) * z[i]));
            m->AddOpenValence(methyl, h);
        }
    }
    m->SetObsolete();
    doc->UpdateAllViews(true);
    return m;
}

}  // namespace zq::guitest
