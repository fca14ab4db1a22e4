// Runs the builder's auto analysis on molecules given with coordinates and writes the ones that finish as
// framed entries of a name database folder (tools/make_name_entries.py drives it).
// Input blocks: "mol <name>", "atom <Z> <charge> <x> <y> <z>", "bond <i> <j> <order>" (0-based), "end".
// Hydrogens bonded to one heavy atom become its open valences, as the builder draws them.
// Usage: zq_make_name_entries <database folder> <entry file> [<folder for each entry's proparc>] < molecules
#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "model/analysis/analysis_thread.h"
#include "model/host/utilities.h"

namespace {
struct Atom {
    int z, charge;
    Vec3 pos;
};
struct Bond {
    int i, j, order;
};

bool ReadBlock(std::istream& in, std::string& name, std::vector<Atom>& atoms, std::vector<Bond>& bonds) {
    atoms.clear(), bonds.clear();
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string word;
        f >> word;
        if (word == "mol") std::getline(f >> std::ws, name);
        else if (word == "atom") {
            Atom a{};
            f >> a.z >> a.charge >> a.pos[0] >> a.pos[1] >> a.pos[2];
            atoms.push_back(a);
        } else if (word == "bond") {
            Bond b{};
            f >> b.i >> b.j >> b.order;
            bonds.push_back(b);
        } else if (word == "end") {
            return true;
        }
    }
    return false;
}

void Build(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds, CMolecule& m) {
    std::vector<int> heavyNeighbour(atoms.size(), -1), degree(atoms.size(), 0);
    for (const Bond& b : bonds) {
        ++degree[b.i], ++degree[b.j];
        if (atoms[b.i].z == 1 && atoms[b.j].z != 1) heavyNeighbour[b.i] = b.j;
        if (atoms[b.j].z == 1 && atoms[b.i].z != 1) heavyNeighbour[b.j] = b.i;
    }
    std::vector<CCenter*> placed(atoms.size(), nullptr);
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (atoms[i].z == 1 && degree[i] == 1 && heavyNeighbour[i] >= 0) continue;
        placed[i] = m.AddAtom(atoms[i].z, atoms[i].pos);
        if (atoms[i].charge != 0) placed[i]->SetFormalCharge(CFraction(atoms[i].charge));
    }
    for (const Bond& b : bonds)
        if (placed[b.i] && placed[b.j]) m.AddBond(placed[b.i], placed[b.j], b.order);
    for (size_t i = 0; i < atoms.size(); ++i)
        if (!placed[i]) m.AddOpenValence(placed[heavyNeighbour[i]], atoms[i].pos);
    m.SetObsolete();
}

// The PM3 heat of formation (kcal/mol) that the semi-empirical step reports; false when it did not.
bool HeatOfFormation(const CMolecule& m, double& kcal) {
    static const std::regex heat("heat of formation\\s+(-?[0-9.]+)\\s+kcal/mol");
    bool found = false;
    for (const char* stream : {"Output", "Output2", "JobLog"}) {
        const char* text = m.GetOutputFromStorage(stream);
        if (!text) continue;
        const std::string s(text);
        for (auto it = std::sregex_iterator(s.begin(), s.end(), heat); it != std::sregex_iterator(); ++it)
            kcal = std::stod((*it)[1]), found = true;
    }
    return found;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The engines' folder name under the installation folder (ZQ_INSTALL_PATH), for the driving script.
    if (argc == 2 && std::string(argv[1]) == "--flavour") {
        std::printf("%s\n", GetEngineFlavourFolder().c_str());
        return 0;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <database folder> <entry file> [<proparc folder>] < molecules\n", argv[0]);
        return 2;
    }
    constexpr double kKcalToKJ = 4.184;
    constexpr double kHartreeToKJ = 2625.50184;
    std::vector<std::unique_ptr<CMolecule>> done;
    std::vector<CNameRecord> records;
    std::string name;
    std::vector<Atom> atoms;
    std::vector<Bond> bonds;
    while (ReadBlock(std::cin, name, atoms, bonds)) {
        auto m = std::make_unique<CMolecule>();
        Build(atoms, bonds, *m);
        m->SetName(name);
        CAnalysisThread run(0, m.get(), nullptr);
        // A failed step waits for the dialog's Continue or Abort; with no one to answer, the molecule is
        // given up (the call comes on the analysis thread, before its wait). Its messages say why.
        std::vector<std::string> said;
        std::string why;
        QObject::connect(&run, &CAnalysisThread::Message, &run, [&said](const QString& text) {
            // The first line of each: the list of refused molecules keeps one line a molecule.
            const QString first = text.section('\n', 0, 0).trimmed();
            if (!first.isEmpty()) said.push_back(first.toStdString());
        }, Qt::DirectConnection);
        QObject::connect(&run, &CAnalysisThread::EnableContinue, &run, [&] {
            for (size_t i = said.size() >= 2 ? said.size() - 2 : 0; i < said.size(); ++i)
                why += (why.empty() ? "" : "; ") + said[i];
            run.OnAbort();
        }, Qt::DirectConnection);
        run.start();
        run.wait();
        double kcal = 0;
        if (CAnalysisThread::NeedsAnalysis(m.get()) || !HeatOfFormation(*m, kcal)) {
            std::printf("refused\t%s\t%s\n", name.c_str(), why.c_str());
            std::fflush(stdout);
            continue;
        }
        m->GetProperties().emplace_back("T1_ENERGY", -1, kcal * kKcalToKJ / kHartreeToKJ);
        std::printf("entry\t%s\t%.6f kcal/mol\n", name.c_str(), kcal);
        std::fflush(stdout);
        // An analysis folder of each molecule as the builder reads results back (archive, property archive,
        // the empty marker): the property panel's fixtures (tools/make_panel_fixtures.py).
        const QString folders = qEnvironmentVariable("ZQ_KEEP_ANALYSIS_FOLDERS");
        if (!folders.isEmpty()) {
            const std::string dir = folders.toStdString() + "/" + name;
            CUtf8::mkdir(dir);
            std::string why;
            for (const auto& [stream, file] : {std::pair<const char*, const char*>{"Archive", "archive"},
                                               {"PropertyArchive", "proparc"}}) {
                const char* text = m->GetOutputFromStorage(stream);
                if (!text || !CUtf8::WriteFileAtomic(dir + "/" + file, text, &why))
                    std::fprintf(stderr, "no %s kept for %s %s\n", file, name.c_str(), why.c_str());
            }
            CUtf8::WriteFileAtomic(dir + "/_quorvel", "", &why);
        }
        if (argc == 4) {
            // The analysis's property archive beside the entries: the tests' reference for what a preview shows.
            const char* proparc = m->GetOutputFromStorage("PropertyArchive");
            std::string why;
            if (!proparc || !CUtf8::WriteFileAtomic(std::string(argv[3]) + "/" + name + ".proparc", proparc, &why))
                std::fprintf(stderr, "no property archive kept for %s %s\n", name.c_str(), why.c_str());
        }
        records.push_back({m.get(), name, ""});
        done.push_back(std::move(m));
        // Written after each molecule: a long run stopped part way keeps the entries it finished.
        CMsgStack msgs;
        if (!WriteFramedEntries(argv[1], argv[2], records, msgs)) {
            std::fprintf(stderr, "%s\n", msgs.GetSize() ? msgs.GetText(0).c_str() : "cannot write the entries");
            return 1;
        }
    }
    return 0;
}
