// The exported entry points: handle tables under one lock, errors queued per thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_set>

#include "mechanics/properties/clogp.h"
#include "outside/clogp/clogp_model.h"
#include "outside/clogp/crippen_types.h"

namespace {

using clogp::Model;
using clogp::MolGraph;

constexpr size_t kMaxModelBytes = 1 << 20;  // a LOGP0 file is a few kilobytes

struct Molecule {
    MolGraph graph;
    std::unordered_set<uint64_t> bondKeys;  // lower atom << 32 | higher atom, 0-based
};

// Models and molecules by handle. Handles come from one counter, so a handle of one kind is never taken
// for the other, and none is handed out twice.
struct Tables {
    std::mutex lock;
    uint32_t lastHandle = 0;
    std::map<int32_t, std::unique_ptr<Model>> models;
    std::map<int32_t, std::unique_ptr<Molecule>> molecules;
};

Tables& tables() {
    static Tables t;  // process-wide; every use holds t.lock
    return t;
}

thread_local std::deque<std::string> t_errors;  // this thread's pending errors
thread_local std::string t_answer;              // text handed back by addAtom, addBond and getNextError

void queueError(const std::string& text) {
    t_errors.push_back(text);
}

const char* answer(const std::string& text) {
    t_answer = text;
    return t_answer.c_str();
}

// A new handle, 0 when the 32-bit range is used up. Called under the lock.
int32_t nextHandle(Tables& t) {
    if (t.lastHandle >= static_cast<uint32_t>(INT32_MAX)) return 0;
    return static_cast<int32_t>(++t.lastHandle);
}

// The record of a handle in table, null with an error queued when there is none.
template <typename T>
T* find(std::map<int32_t, std::unique_ptr<T>>& table, int32_t handle, const char* kind) {
    auto it = table.find(handle);
    if (it == table.end()) {
        queueError(std::string("no ") + kind + " " + std::to_string(handle));
        return nullptr;
    }
    return it->second.get();
}

Model* findModel(Tables& t, int32_t handle) {
    return find(t.models, handle, "model");
}

Molecule* findMolecule(Tables& t, int32_t handle) {
    return find(t.molecules, handle, "molecule");
}

// Reads a whole model file; false with the reason (missing set when it does not exist).
bool readFile(const char* path, std::string* text, std::string* error, bool* missing) {
    *missing = false;
    // O_NONBLOCK and the regular-file check: a FIFO or a device under the model's name must not hold the job.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = fd < 0 ? errno : EINVAL;
        if (fd >= 0) ::close(fd);
        *missing = code == ENOENT;
        *error = std::string("cannot open '") + path + "': " +
                 (code == EINVAL ? std::string("not a regular file") : std::string(std::strerror(code)));
        return false;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        *error = std::string("cannot open '") + path + "': " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, got);
        if (data.size() > kMaxModelBytes) break;
    }
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad || data.size() > kMaxModelBytes) {
        *error = std::string("cannot read '") + path + "'" + (bad ? "" : ": larger than a model");
        return false;
    }
    *text = std::move(data);
    return true;
}

// Files the record under a new handle; 0 with an error queued when none is left.
template <typename T>
int32_t store(std::map<int32_t, std::unique_ptr<T>> Tables::*table, std::unique_ptr<T> record) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    const int32_t h = nextHandle(t);
    if (h == 0) {
        queueError("no handles left");
        return 0;
    }
    (t.*table)[h] = std::move(record);
    return h;
}

// A model from LOGP0 text or a file; 0 with the reason queued. quietWhenMissing: a missing file is no error.
int32_t loadModel(const char* text, bool quietWhenMissing) {
    if (!text || !*text) {
        queueError("no model text or path");
        return 0;
    }
    std::string body, error, origin = "model text";
    if (std::strncmp(text, "LOGP0", 5) == 0) {
        body = text;
    } else {
        bool missing = false;
        if (!readFile(text, &body, &error, &missing)) {
            if (!(missing && quietWhenMissing)) queueError(error);
            return 0;
        }
        origin = text;
    }
    auto model = std::make_unique<Model>();
    if (!clogp::parseModel(body, model.get(), &error)) {
        queueError(origin + ": " + error);
        return 0;
    }
    return store(&Tables::models, std::move(model));
}

void typeCounts(const Molecule& mol, clogp::TypeCounts* counts) {
    counts->fill(0);
    for (int t : clogp::assignTypes(mol.graph)) {
        if (t >= 0) (*counts)[t]++;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t initModel(const char* text) {
    return loadModel(text, false);
}

__attribute__((visibility("default"))) int32_t getCLogPModel(const char* path) {
    return loadModel(path, true);
}

__attribute__((visibility("default"))) int32_t initMolecule(void) {
    return store(&Tables::molecules, std::make_unique<Molecule>());
}

__attribute__((visibility("default"))) const char* addAtom(int32_t molecule, int32_t number,
                                                           const char* element, const char* /*typeName*/,
                                                           const char* /*typeDescription*/) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.molecules.find(molecule);
    if (it == t.molecules.end()) return answer("no molecule " + std::to_string(molecule));
    MolGraph& g = it->second->graph;
    if (number != static_cast<int32_t>(g.element.size()) + 1)
        return answer("atom " + std::to_string(number) + " out of order (expected " +
                      std::to_string(g.element.size() + 1) + ")");
    // Dummy atoms and unknown elements stay in the molecule and contribute nothing.
    g.element.push_back(clogp::atomicNumber(element));
    return nullptr;
}

__attribute__((visibility("default"))) const char* addBond(int32_t molecule, int32_t first, int32_t second,
                                                           int32_t order) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.molecules.find(molecule);
    if (it == t.molecules.end()) return answer("no molecule " + std::to_string(molecule));
    MolGraph& g = it->second->graph;
    const int32_t n = static_cast<int32_t>(g.element.size());
    if (first < 1 || first > n || second < 1 || second > n || first == second)
        return answer("bond " + std::to_string(first) + "-" + std::to_string(second) +
                      " between unknown atoms");
    if (order != 1 && order != 2 && order != 3 && order != clogp::kAromaticOrder)
        return answer("bond " + std::to_string(first) + "-" + std::to_string(second) + " has order " +
                      std::to_string(order) + " (1, 2, 3 or 5)");
    const uint64_t key = static_cast<uint64_t>(std::min(first, second) - 1) << 32 |
                         static_cast<uint64_t>(std::max(first, second) - 1);
    if (!it->second->bondKeys.insert(key).second)
        return answer("bond " + std::to_string(first) + "-" + std::to_string(second) + " given twice");
    g.bonds.push_back({first - 1, second - 1, order});
    return nullptr;
}

__attribute__((visibility("default"))) void calcLogP(int32_t model, int32_t molecule, float* result) {
    if (!result) {
        queueError("no answer array");
        return;
    }
    for (int k = 0; k < 4; ++k) result[k] = 0.0f;
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    Model* m = findModel(t, model);
    Molecule* mol = findMolecule(t, molecule);
    if (!m || !mol) return;
    clogp::TypeCounts counts;
    typeCounts(*mol, &counts);
    double logP = 0.0, logD = m->interceptLogD;
    for (int k = 0; k < clogp::kTypeCount; ++k) {
        logP += counts[k] * m->logP[k];
        logD += counts[k] * m->logD[k];
    }
    result[0] = static_cast<float>(logP);
    result[1] = static_cast<float>(logD);
    result[2] = static_cast<float>(m->sigmaLogP);
    result[3] = static_cast<float>(m->sigmaLogD);
}

__attribute__((visibility("default"))) void deleteMolecule(int32_t molecule) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.molecules.erase(molecule) == 0) queueError("no molecule " + std::to_string(molecule));
}

__attribute__((visibility("default"))) void deleteModel(int32_t model) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    if (t.models.erase(model) == 0) queueError("no model " + std::to_string(model));
}

__attribute__((visibility("default"))) void addMolecule(int32_t model, int32_t molecule, float value) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    Model* m = findModel(t, model);
    Molecule* mol = findMolecule(t, molecule);
    if (!m || !mol) return;
    if (!std::isfinite(value) || std::fabs(value) > clogp::kMaxModelValue) {
        queueError("training value is not a number within the model's range");
        return;
    }
    Model::Row row;
    typeCounts(*mol, &row.counts);
    row.value = value;
    m->rows.push_back(row);
}

__attribute__((visibility("default"))) void calculateModel(int32_t model) {
    Tables& t = tables();
    std::lock_guard<std::mutex> hold(t.lock);
    Model* m = findModel(t, model);
    if (!m) return;
    std::string error;
    if (!clogp::fitModel(m, &error)) queueError("cannot fit model " + std::to_string(model) + ": " + error);
}

__attribute__((visibility("default"))) void saveCLogPModel(int32_t model, const char* path) {
    if (!path || !*path) {
        queueError("no path to save the model to");
        return;
    }
    std::string text;
    {
        Tables& t = tables();
        std::lock_guard<std::mutex> hold(t.lock);
        Model* m = findModel(t, model);
        if (!m) return;
        text = clogp::formatModel(*m);
    }
    // A temporary beside the target, renamed over it: an existing model is never left half written.
    const std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        queueError("cannot write '" + temp + "': " + std::strerror(errno));
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        queueError("cannot write '" + temp + "'");
        std::remove(temp.c_str());
        return;
    }
    if (std::rename(temp.c_str(), path) != 0) {
        queueError("cannot rename '" + temp + "' to '" + path + "': " + std::strerror(errno));
        std::remove(temp.c_str());
    }
}

__attribute__((visibility("default"))) const char* getNextError(void) {
    if (t_errors.empty()) return nullptr;
    t_answer = t_errors.front();
    t_errors.pop_front();
    return t_answer.c_str();
}

}  // extern "C"
