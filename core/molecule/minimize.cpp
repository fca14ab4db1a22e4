// Minimising a molecule in process: its engine input with the minimiser's own keyword line, the run's
// ownership and the copy of the published geometry back into the molecule on the GUI thread.
#include <cctype>
#include <cmath>

#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"
#include "core/storage/storage.h"

namespace {

// Words of a keyword line that choose the force field; the minimiser's copy keeps only these of the
// molecule's own line (others, such as SOPT, would change what the run does).
bool isForceFieldWord(const std::string& word) {
    static const char* const exact[] = {"XONLY", "MMFF94", "MERCK", "MMFF", "MMFFAQ", "MMFF94S", "MMFFUB",
                                        "SYBYL", "SBYLX",  "CHARMM", "MM4EXT", "MM4INT0", "MM4INT1", "MM4INT2",
                                        "MM4INT3", "MM4"};
    const std::string w = ToUpper(word);
    for (const char* e : exact)
        if (w == e) return true;
    return w.rfind("MMFFUB=", 0) == 0 || w.rfind("AMBER98", 0) == 0 || w.rfind("AMBER99", 0) == 0;
}

}  // namespace

std::string MinimizerKeywordLine(const std::string& minimizerKeywords, const std::string& moleculeKeywords) {
    // UNROTATE: the minimiser centres and may turn the molecule; what it publishes comes back in ours.
    // REFRESH_TIME: the copy is made without keywords, so the record keeps the batch interval (300 s) that
    // BUILDER_PARENT read later does not change; the bare word gives the 0.25 s of a run that is watched. The
    // minimiser's own keywords come after it and may set another.
    // PRINTLEV=1: the run prints which force field it set up (its "Method" line, fall-backs included), which
    // the outcome names; a caller's own print level is left alone.
    std::string line = " BUILDER_PARENT REFRESH_TIME OPT UNROTATE ";
    std::string own = minimizerKeywords;
    Trim(own);
    if (ToUpper(" " + own).find(" PRINTLEV") == std::string::npos) line += "PRINTLEV=1 ";
    if (!own.empty()) line += own + " ";
    std::string words = moleculeKeywords;
    Replace(words, "\t", " ");
    for (const std::string& word : Tokenize(words, " "))
        if (!word.empty() && isForceFieldWord(word)) line += word + " ";
    return line;
}

std::string CMolecule::MinimizerInput(const std::string& keywordLine, CMsgStack& msgs) const {
    CStream stream;
    stream.fopen();
    if (!PutToQVInput(stream, msgs, keywordLine)) return {};
    return stream.GetString();
}

bool CMolecule::PreMinimize(const std::string& keywords, CMsgStack& msgs) {
    if (IsClear() || NumberOfAtoms() == 0) {
        msgs.Push(kLevelError, "There is nothing to minimise: the molecule has no atoms.", "minlib", __LINE__);
        return false;
    }
    if (minLibrary.IsRunning()) {
        msgs.Push(kLevelError, "A minimisation is already running; stop it or wait for it to end.", "minlib", __LINE__);
        return false;
    }
    if (!minLibrary.IsValid(msgs)) return false;
    const std::string input = MinimizerInput(MinimizerKeywordLine(keywords, calcs_.GetKeywords()), msgs);
    if (input.empty()) return false;
    MmMolecule* record = minLibrary.LoadInput(input, msgs);
    if (!record) return false;
    size_t expected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expected = atoms_.size() + valences_.size();
    }
    const int atoms = minLibrary.RecordAtoms(record);
    if (atoms != static_cast<int>(expected)) {
        msgs.Push(kLevelError, Format("The minimiser library %s read %d atoms of the %zu written; the molecule is left as it is.",
                                      CMinLibrary::GetLibraryPath().c_str(), atoms, expected),
                  "minlib", __LINE__);
        minLibrary.FreeRecord(record);
        return false;
    }
    if (!minLibrary.BeginRun(this, record, atoms, msgs)) {
        minLibrary.FreeRecord(record);
        return false;
    }
    PushUndo();
    return true;
}

bool CMolecule::MinimizeActive() const {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    const CMinLibrary::Progress& p = minLibrary.GetProgress();
    return p.running && p.owner == this;
}

void CMolecule::MinimizeAbort() {
    if (MinimizeActive()) minLibrary.Abort();
}

double CMolecule::MinimizeProgressValue() const {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    return minLibrary.GetProgress().gradient;
}

uint64_t CMolecule::MinimizeUpdate(CMsgStack& msgs) {
    std::vector<double> coords;
    bool done, aborted;
    int result;
    double energy;
    std::string output;
    {
        std::lock_guard<std::mutex> lock(minLibrary.Mutex());
        CMinLibrary::Progress& p = minLibrary.GetProgress();
        if (p.owner != this) return 0;
        if (p.serial != minSerial_) {
            coords = p.coords;
            minSerial_ = p.serial;
        }
        done = p.done;
        aborted = p.abortRequested;
        result = p.result;
        energy = p.energy;
        if (done) {
            output.swap(p.output);
            p.owner = nullptr;  // the run's results are taken
            minSerial_ = 0;
        }
    }
    // A failed run changes nothing: its last geometry may be the start of a set-up that went wrong.
    const bool failed = done && result != 0 && !aborted;
    uint64_t changed = 0;
    if (!coords.empty() && !failed) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (coords.size() == 3 * (atoms_.size() + valences_.size())) {
            for (size_t i = 0; i < atoms_.size(); ++i) atoms_[i]->SetPosition({coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]});
            const size_t n = atoms_.size();
            for (size_t k = 0; k < valences_.size(); ++k)
                valences_[k]->SetEnd({coords[3 * (n + k)], coords[3 * (n + k) + 1], coords[3 * (n + k) + 2]});
            markEdited(kChangedResults | kChangedGeometry);
            changed = kChangedResults | kChangedGeometry;
        }
    }
    if (done) FinishMinimize(failed, energy, output, msgs);
    return changed | (done ? uint64_t{kChangedResults} : uint64_t{0});
}

void CMolecule::PostMinimize() {
    ++postMinimizeCount_;
    minEnergy_ = runEnergy_ = std::numeric_limits<double>::quiet_NaN();
    minKey_ = 0;
    minOutput_.clear();
}

void CMolecule::FinishMinimize(bool failed, double energy, const std::string& output, CMsgStack& msgs) {
    if (failed) {
        std::string why = output;
        Trim(why);
        msgs.Push(kLevelError, "The minimiser library " + CMinLibrary::GetLibraryPath() + " could not minimise the molecule" +
                                   (why.empty() ? "." : ": " + why),
                  "minlib", __LINE__);
        return;
    }
    minEnergy_ = runEnergy_ = energy;
    minKey_ = minimisedKey();
    minOutput_ = output;
    // The output window shows the run with its result: the engine's text and the final energy.
    std::string kept = output;
    if (!kept.empty() && kept.back() != '\n') kept += '\n';
    SetOutputToStorage("Output", kept + MinimizeStatusText() + "\n");
}

std::string CMolecule::MinimizeStatusText() const {
    if (!std::isfinite(minEnergy_)) return "Minimize";
    const std::string field = MinimizedForceField();
    return WithoutNegativeZero(Format("Minimize: final energy %.4f kcal/mol", minEnergy_)) +
           (field.empty() ? std::string() : " (" + field + ")");
}

// The run's summary line " Method              :         MMFF94s" (the last one: a fall-back sets up again).
std::string CMolecule::MinimizedForceField() const {
    std::string field;
    size_t at = 0;
    while ((at = minOutput_.find(" Method ", at)) != std::string::npos) {
        const bool lineStart = at == 0 || minOutput_[at - 1] == '\n';
        const size_t end = std::min(minOutput_.find('\n', at), minOutput_.size());
        const size_t colon = minOutput_.find(':', at);
        if (lineStart && colon < end) {
            field = minOutput_.substr(colon + 1, end - colon - 1);
            Trim(field);
        }
        at = end;
    }
    return field;
}

void MinimizeRelease(const CMolecule* molecule) {
    std::lock_guard<std::mutex> lock(minLibrary.Mutex());
    if (minLibrary.GetProgress().owner == molecule) minLibrary.GetProgress().owner = nullptr;
}
