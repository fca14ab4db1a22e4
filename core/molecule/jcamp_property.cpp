// A JCAMP-DX spectrum read into the molecule's "IR_EXPERIMENTAL" table (frequencies over intensities).
#include <algorithm>

#include "core/molecule/molecule.h"
#include "core/results/jcamp.h"
#include "core/storage/storage.h"

// Reads a spectrum from the stream's current position and makes it the molecule's only table of
// that name. Parsing comes first, so a failed read leaves the stream position and the old table
// alone.
bool CMolecule::GetFromJCamp(CStream& stream, CMsgStack& msgs) {
    const std::string& bytes = stream.GetString();
    const size_t from = std::min(stream.Tell(), bytes.size());
    JCampSpectrum s;
    if (!ReadJCampSpectrum(bytes.data() + from, bytes.size() - from, s, msgs)) return false;
    stream.Seek(bytes.size());
    // All x values, then all y values: points (1, 5) and (2, 6) give 1, 2, 5, 6.
    std::vector<double> table = s.x;
    table.insert(table.end(), s.y.begin(), s.y.end());
    const int n = static_cast<int>(s.x.size());
    std::lock_guard<std::mutex> lock(mutex_);
    props_.erase(std::remove_if(props_.begin(), props_.end(),
                                [](const CProperty& p) { return p.GetName() == kIrExperimental; }),
                 props_.end());
    props_.push_back(CProperty::Numbers(kIrExperimental, 2, n, std::move(table), s.yUnits));
    return true;
}
