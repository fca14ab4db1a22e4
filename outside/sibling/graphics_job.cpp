// Reading the builder's graphics jobs: one item a line, every line checked, nothing taken on trust.
#include "graphics_job.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zq::sibling {
namespace {

constexpr double kMaxMargin = 100.0;    // bohr: a margin beyond this is not a surface around a molecule
constexpr double kMinSpacing = 0.01;    // bohr
constexpr double kMaxSpacing = 10.0;    // bohr
constexpr double kMaxCoordinate = 1e5;  // bohr
constexpr int kMaxCount = 100000;
constexpr size_t kMaxFileName = 128;
constexpr int kMaxLabelNumber = 99999;
constexpr long kMaxOrbitalIndex = 1000000;

bool readReal(const std::string& word, double* value) {
    char* end = nullptr;
    *value = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0' && std::isfinite(*value);
}

bool readInt(const std::string& word, int* value) {
    if (word.empty() || word.size() > 9) return false;
    for (char c : word)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *value = std::atoi(word.c_str());
    return true;
}

// A plain name inside the job's folder: no path, no hidden file, no character a shell or the core would
// treat specially.
bool isPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFileName || name[0] == '.') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '+' && c != '.')
            return false;
    return true;
}

// The number after a label's prefix ("HOMO-" 2 gives 2); -1 when the rest is not a number.
int labelNumber(const std::string& label, size_t from) {
    int n = 0;
    if (from >= label.size() || !readInt(label.substr(from), &n) || n > kMaxLabelNumber) return -1;
    return n;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::vector<std::string> GraphicsJob::answerFiles() const {
    std::vector<std::string> files;
    for (const GraphicsOrbital& o : orbitals) files.push_back(o.file);
    if (!densityFile.empty()) files.push_back(densityFile);
    if (!potentialFile.empty()) files.push_back(potentialFile);
    return files;
}

int orbitalIndex(const std::string& text, int occupiedAlpha) {
    const std::string label = upper(text);
    long index = 0;
    if (label == "HOMO") {
        index = occupiedAlpha;
    } else if (label == "LUMO") {
        index = occupiedAlpha + 1L;
    } else if (label.rfind("HOMO-", 0) == 0) {
        const int n = labelNumber(label, 5);
        if (n < 1) return 0;
        index = occupiedAlpha - static_cast<long>(n);
    } else if (label.rfind("LUMO+", 0) == 0) {
        const int n = labelNumber(label, 5);
        if (n < 1) return 0;
        index = occupiedAlpha + 1L + n;
    } else if (label.rfind("MO:", 0) == 0) {
        index = labelNumber(label, 3);
    } else {
        return 0;
    }
    return index >= 1 && index <= kMaxOrbitalIndex ? static_cast<int>(index) : 0;
}

bool parseGraphicsJob(const std::string& text, GraphicsJob* job, std::string* why) {
    *job = GraphicsJob();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool haveMargin = false, haveSpacing = false, haveOrigin = false, haveCounts = false, ended = false;
    auto fail = [&](const std::string& reason) {
        *why = "line " + std::to_string(number) + ": " + reason;
        return false;
    };
    while (!ended && std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream split(line);
        std::vector<std::string> w;
        for (std::string word; split >> word;) w.push_back(word);
        if (number == 1) {
            if (w.size() != 2 || w[0] != "ZQGRAPHICS")
                return fail("not a graphics job (\"ZQGRAPHICS 1\" expected)");
            if (w[1] != "1") return fail("graphics job format " + w[1] + " is not known (1 is)");
            continue;
        }
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& item = w[0];
        const size_t args = w.size() - 1;
        if (item == "end") {
            ended = true;
        } else if (item == "kind") {
            if (args != 1 || (w[1] != "orbitals" && w[1] != "potential") || !job->kind.empty())
                return fail("\"kind orbitals\" or \"kind potential\", once, expected");
            job->kind = w[1];
        } else if (item == "margin" || item == "spacing") {
            double value = 0;
            const bool margin = item == "margin";
            if (args != 1 || !readReal(w[1], &value) || (margin ? haveMargin : haveSpacing))
                return fail("one " + item + " in bohr expected");
            if (margin ? (value < 0 || value > kMaxMargin) : (value < kMinSpacing || value > kMaxSpacing))
                return fail(item + " " + w[1] + " is out of range");
            (margin ? job->margin : job->spacing) = value;
            (margin ? haveMargin : haveSpacing) = true;
        } else if (item == "origin") {
            if (args != 3 || haveOrigin) return fail("origin takes three coordinates in bohr, once");
            for (int k = 0; k < 3; ++k)
                if (!readReal(w[1 + k], &job->origin[k]) || std::fabs(job->origin[k]) > kMaxCoordinate)
                    return fail("origin coordinate '" + w[1 + k] + "' is not a usable number");
            haveOrigin = true;
        } else if (item == "counts") {
            if (args != 3 || haveCounts) return fail("counts takes three point counts, once");
            for (int k = 0; k < 3; ++k)
                if (!readInt(w[1 + k], &job->counts[k]) || job->counts[k] < 1 || job->counts[k] > kMaxCount)
                    return fail("point count '" + w[1 + k] + "' is not usable");
            haveCounts = true;
        } else if (item == "orbital") {
            if (args != 2) return fail("orbital takes a label and a file name");
            if (orbitalIndex(w[1], kMaxLabelNumber) == 0)
                return fail("orbital label '" + w[1] + "' is not known");
            job->orbitals.push_back({w[1], w[2]});
        } else if (item == "density" || item == "potential") {
            std::string& file = item == "density" ? job->densityFile : job->potentialFile;
            if (args != 1 || !file.empty()) return fail(item + " takes one file name, once");
            file = w[1];
        } else {
            return fail("unknown item '" + item + "'");
        }
        const bool namesFile = item == "orbital" || item == "density" || item == "potential";
        if (namesFile && !isPlainFileName(w.back()))
            return fail("'" + w.back() + "' is not a plain file name");
    }
    if (number == 0) return fail("the job is empty");
    if (!ended) return fail("the job has no \"end\" line: it is incomplete");
    if (job->kind.empty() || !haveMargin || !haveSpacing)
        return fail("the job lacks its kind, margin or spacing");
    if (haveOrigin != haveCounts) return fail("origin and counts come together");
    job->hasBox = haveOrigin;
    const std::vector<std::string> files = job->answerFiles();
    if (files.empty()) return fail("the job asks for no surface");
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            if (files[i] == files[j]) return fail("answer file '" + files[i] + "' is named twice");
    return true;
}

}  // namespace zq::sibling
