// Molecule folders for the file tests: a palette molecule saved through the core, small files written and a
// folder's files read back byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "core/molecule/tests/test_molecules.h"
#include "core/storage/storage.h"
#include "model/host/utilities.h"

namespace zq::guitest {

inline void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Saves one of the palette molecules (0 ethanol, 1 methylammonium, 2 benzene) as a molecule folder.
inline void SaveMolecule(const QString& path, size_t which = 0) {
    auto molecules = zq::test::PaletteMolecules();
    CMsgStack msgs;
    CFileHandle h;
    ASSERT_EQ(h.Open(QStringToStdString(path), "w+", 0, msgs), CFileHandle::kOpened);
    ASSERT_TRUE(molecules[which].mol->PutToStorage(h, msgs));
}

inline QMap<QString, QByteArray> FolderBytes(const QString& folder) {
    QMap<QString, QByteArray> out;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly)) out[f.fileName()] = file.readAll();
    }
    return out;
}

}  // namespace zq::guitest
