#include "core/molecule/symmetry.h"

#include "mechanics/geometry/point_group.h"
#include "mechanics/geometry/symmetrize.h"

CSymLibrary symLibrary;

bool CSymLibrary::GetSymmetry(const CFragment& fragment, std::string& text, CMsgStack&) const {
    text.clear();
    std::vector<int> classes;
    std::vector<double> coords;
    auto add = [&](int z, const Vec3& p) {
        classes.push_back(z);
        coords.insert(coords.end(), p.begin(), p.end());
    };
    for (const CCenter* atom : fragment.GetAtoms()) {
        if (!atom || atom->IsDeleted()) continue;
        add(atom->GetNumber(), atom->GetPosition());
        for (int v = 0; v < atom->GetOpenValence(); ++v) add(1, atom->GetOpenValenceLink(v)->GetEnd());
    }
    const int n = static_cast<int>(classes.size());
    if (n == 0) return false;
    // The status bar asks after every command and timer tick; the search costs up to O(N^3), so the last
    // answer is kept for an unchanged input.
    std::lock_guard<std::mutex> lock(mutex_);
    if (classes == lastClasses_ && coords == lastCoords_) {
        text = lastText_;
        return true;
    }
    zq::geometry::PointGroupLabel label;
    int order = 1;
    std::vector<double> out(coords.size());
    double orient[9];
    double tolerance = kTolerance;
    // A single point is its own group: the search needs two. Only the label is wanted, not the operations.
    if (n > 1) {
        zq::geometry::identifyPointGroup(n, classes.data(), coords.data(), out.data(), orient, label, order, tolerance,
                                         true, 1);
        zq::geometry::normPointGroup(label, order);
        text = label.c_str();
    } else {
        text = "Kh";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    lastClasses_ = std::move(classes);
    lastCoords_ = std::move(coords);
    lastText_ = text;
    return true;
}
