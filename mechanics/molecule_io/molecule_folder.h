// Molecule folders: one molecule as marker file, molecule input and job archive, as engine jobs expect it.
#pragma once

struct MmMolecule;

namespace zq::molecule_io {

enum MoleculeDirStatus : int {
    kMolDirWritten = 1,
    kMolDirRemoved = 0,
    kMolDirFailed = -10,
};

// Replaces the folder by a new one holding the marker, the input (keyword line keywords, null: the writer's
// default) and the archive (with the Hessian and FREQ when hessian is given). coords: 3 per atom in Å, null
// for the molecule's. index > 0 titles it "Molecule<index>". 1 written, -10 on failure (message printed).
int writeMoleculeDir(MmMolecule* mol, const char* folder, const double* coords, const char* keywords,
                     const double* hessian, int index);
// kMolDirWritten when a folder may be put at `folder`; kMolDirFailed, with a message, when a link or file of
// that name is in the way (never followed nor replaced).
int checkMoleculeDirPlace(const char* folder);
// The same into a folder that does not exist yet (a member of a set staged out of sight), made here, with no
// swap and no flush: the set is flushed and put in place as one.
int writeNewMoleculeDir(MmMolecule* mol, const char* folder, const double* coords, const char* keywords,
                        const double* hessian, int index);
// Empties the folder (level 0 clean-up: files and scratch sub-folders, links never followed) and removes it.
// A path that is a symbolic link, or that names no folder of its own ("", "/", ".", ".."), is refused.
// 0 removed, -10 not (lastMoleculeDirError() says why).
int removeMoleculeDir(const char* folder);
int clearMoleculeDir(const char* folder);
// Creates the folder and its marker file. 1 created (also when the marker cannot be written), 0 when the
// folder cannot be created (it exists already, for one).
int writeMolTag(const char* folder);
// In prefix mode the job file BASE is the folder and the prefix, no folder of its own, yet the molecule
// folders of a job lie below it ("Conformer.N"): makes the folder of that name when it is missing. Nothing
// when BASE names a folder.
void makeJobBaseFolder();

// The last "Problem removing directory ..." text of this thread ("" when none).
const char* lastMoleculeDirError();

// The waits between the tries of writeMoleculeDir, in ticks of 10 ms; tests pass a stand-in, null restores.
using MoleculeDirSleepFn = void (*)(int ticks);
void setMoleculeDirSleep(MoleculeDirSleepFn sleeper);

}  // namespace zq::molecule_io
