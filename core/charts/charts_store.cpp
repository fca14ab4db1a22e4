// The charts' stored text: one line per plot, axis, column, curve and magnifier, every count bounded.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/base/base.h"
#include "core/base/token_text.h"
#include "core/charts/charts.h"
#include "core/storage/storage.h"
#include "runtime/decimal_number.h"

namespace {

// Turns a chart collection into text and back, and moves that text in and out of a storage entry.
// PutToText() writes each plot as a fixed run of lines, and GetFromText() expects the same words
// in the same order, so a change to one side needs the same change to the other. Reading builds a
// separate collection and swaps it in only once the closing line and the axis ranges have passed,
// so refused text leaves the current charts as they were. The small writers and readers for
// columns and axes are shared by plots and curves.
constexpr char kHeader[] = "ZQCHARTS 1";
constexpr const char* kEntry = CCharts::kEntryName;
constexpr double kMaxPlace = 1e6;     // Å, scales and lengths: far past any view
constexpr double kHuge = 1e300;       // data-unit ends and moves: finite

// Seventeen significant digits bring a double back bit for bit: 0.96 is written as
// 0.95999999999999996 and reads as the same value.
std::string num(double v) { return Format("%.17g", v); }

// Writes four words: name, qualifier, flag and default. The 0 written when there is no default
// keeps the word count fixed for readData(). The column's values are not part of the text.
std::string dataText(const CPlotData& d) {
    return EscapeToken(d.GetName()) + " " + EscapeToken(d.GetQualifier()) + " " + (d.HasDefault() ? "1 " : "0 ") +
           num(d.HasDefault() ? d.GetDefault() : 0.0);
}

// Each end is written as a flag and a number, and the number is there even when the flag is 0,
// because readAxis() reads by position. Names and titles go through EscapeToken() since Words
// splits at whitespace.
std::string axisText(const CPlotAxis& a) {
    return "axis " + num(a.GetLength()) + Format(" %d %d %d %d ", a.GetLabelCount(), a.GetDecimals(), a.GetReversed(), a.GetShowAxis()) +
           num(a.GetTickSize()) + (a.HasLowerEnd() ? " 1 " : " 0 ") + num(a.GetLowerEnd()) +
           (a.HasUpperEnd() ? " 1 " : " 0 ") + num(a.GetUpperEnd()) + " " + EscapeToken(a.GetTitle()) + " " +
           dataText(a.GetAxisData()) + "\n";
}

// Words of one line, read in order; any word that does not parse, or a missing one, fails the line.
class Words {
public:
    // The stream takes its own copy of the line, so a Words stays readable after the caller's line
    // buffer moves on.
    explicit Words(const std::string& line) : in_(line) {}
    bool word(std::string& w) { return static_cast<bool>(in_ >> w); }
    // The 4096-byte limit applies to the unescaped text, not to the word as stored.
    bool text(std::string& t) {
        std::string w;
        return word(w) && UnescapeToken(w, t) && t.size() <= 4096;
    }
    // A number within [lo, hi]; NaN only where `nanOk`.
    bool number(double& v, double lo, double hi, bool nanOk = false) {
        std::string w;
        if (!word(w)) return false;
        // The writer's "%.17g" gives "nan" (or "-nan") for a missing value; every other word is one decimal
        // number whole.
        if (w == "nan" || w == "-nan") {
            v = std::nan("");
            return nanOk;
        }
        // Every caller passes finite bounds, so this range test also turns away infinities.
        return zq::runtime::readDecimalRealWord(w, &v) && v >= lo && v <= hi;
    }
    // Reads through number(), so the range is checked before the cast and the cast cannot
    // overflow; a fraction such as 2.5 fails the floor test.
    bool integer(int& v, int lo, int hi) {
        double d;
        if (!number(d, lo, hi) || d != std::floor(d)) return false;
        v = static_cast<int>(d);
        return true;
    }
    // Kept apart from integer() because colours use all 32 bits: 0x80402010 is 2151686160, more
    // than an int holds. A double represents each of these whole numbers exactly.
    bool color(uint32_t& c) {
        double d;
        if (!number(d, 0, 4294967295.0) || d != std::floor(d)) return false;
        c = static_cast<uint32_t>(d);
        return true;
    }
    // Only skips whitespace and peeks, so a word that follows is still there to be read; done()
    // would consume it.
    bool atEnd() {
        in_ >> std::ws;
        return in_.peek() == std::char_traits<char>::eof();
    }
    // True when no further word can be read. A stream that has already failed gives true as well,
    // so test it after the reads it follows, as the callers do with ||.
    bool done() {
        std::string rest;
        return !(in_ >> rest);
    }

private:
    std::istringstream in_;
};

bool readData(Words& w, CPlotData& d) {
    std::string name, qualifier;
    int has = 0;
    double def = 0;
    // The default must parse even when the flag is 0, though it is then ignored. NaN is allowed
    // here alone, as it stands for a default that is itself the missing value.
    if (!w.text(name) || !w.text(qualifier) || !w.integer(has, 0, 1) || !w.number(def, -kHuge, kHuge, true))
        return false;
    d = CPlotData(name, qualifier);
    // A parsed NaN is swapped for MissingValue(), whose particular bit pattern the tests check;
    // std::nan("") need not have the same bits.
    if (has) d.SetDefault(std::isnan(def) ? MissingValue() : def);
    return true;
}

bool readAxis(Words& w, CPlotAxis& a) {
    double length, tick, lo, hi;
    int count, decimals, reversed, show, hasLo, hasHi;
    std::string title;
    // The order here is the word order of axisText(). The axis data is filled in during this test,
    // so a failure can leave the axis partly changed; that does no harm because GetFromText() then
    // drops the whole collection being read.
    if (!w.number(length, 1e-6, kMaxPlace) || !w.integer(count, 0, 1000) || !w.integer(decimals, 0, 15) ||
        !w.integer(reversed, 0, 1) || !w.integer(show, 0, 1) || !w.number(tick, 0, kMaxPlace) || !w.integer(hasLo, 0, 1) ||
        !w.number(lo, -kHuge, kHuge) || !w.integer(hasHi, 0, 1) || !w.number(hi, -kHuge, kHuge) ||
        !w.text(title) || !readData(w, a.GetAxisData()))
        return false;
    a.SetLength(length);
    a.SetLabelCount(count);
    a.SetDecimals(decimals);
    a.SetReversed(reversed);
    a.SetShowAxis(show);
    a.SetTickSize(tick);
    // An unset end is cleared explicitly, so that no end the axis already had survives the read.
    if (hasLo) a.SetLowerEnd(lo);
    else a.ClearLowerEnd();
    if (hasHi) a.SetUpperEnd(hi);
    else a.ClearUpperEnd();
    a.SetTitle(title);
    return true;
}

}  // namespace

std::string CCharts::PutToText() const {
    std::string out = std::string(kHeader) + "\n";
    for (const auto& p : plots_) {
        // Deleted plots, curves and magnifiers are left out, so they do not come back on reading.
        if (p->IsDeleted()) continue;
        out += "plot " + EscapeToken(p->GetLabel()) + " " + EscapeToken(p->GetName()) +
               Format(" %u %d %d %d %d\n", p->GetIndividualColor(), p->GetGroup(), p->GetSecondAxisSwitch(),
                      p->GetSelectedMode(), p->m_nRotateLocal);
        out += "place";
        // The place line holds 20 numbers: three for the position, one for the scale and sixteen
        // for the rotation.
        for (double v : p->GetPosition()) out += " " + num(v);
        out += " " + num(p->GetScale());
        for (int i = 0; i < 16; ++i) out += " " + num(p->GetRotation()[i]);
        out += "\n" + axisText(p->GetAxis()) + axisText(p->GetSecondAxis());
        out += "data " + dataText(p->GetAuxiliaryData()) + "\n";
        for (size_t i = 0; i < p->NumberOfCurves(); ++i) {
            const CPlotCurve& c = *p->GetCurve(i);
            if (c.IsDeleted()) continue;
            out += "curve " + EscapeToken(c.GetLabel()) +
                   Format(" %u %d %d %d %d %d ", c.GetIndividualColor(), c.GetGroup(), c.GetFit(), c.GetMarkerType(),
                          c.GetMarkerLabelPosition(), c.GetShowFocus()) +
                   num(c.GetCurveTrans()) + " " + num(c.GetCurveScale()) + " " + num(c.GetMarkerScale()) +
                   Format(" %d\n", c.GetMapType());
            // A curve is itself an axis, so its own axis settings follow its line in the same form
            // as a plot's.
            out += axisText(c);
            // The order of own, marker and size column must match the loop that reads them in
            // GetFromText().
            out += "data " + dataText(c.GetData()) + "\ndata " + dataText(c.GetMarkerData()) + "\ndata " +
                   dataText(c.GetSizeData()) + "\n";
        }
        for (size_t i = 0; i < p->NumberOfMagnifiers(); ++i) {
            const CPlotMagnifier& m = *p->GetMagnifier(i);
            if (m.IsDeleted()) continue;
            out += "magnifier " + EscapeToken(m.GetLabel()) + Format(" %u ", m.GetIndividualColor()) + num(m.GetCenter()) +
                   " " + num(m.GetWidth()) + " " + num(m.GetFactor()) + " " + num(m.GetOffset()) + "\n";
        }
    }
    return out + "end\n";
}

bool CCharts::GetFromText(const std::string& text, CMsgStack& msgs) {
    size_t pos = 0, lineNo = 0;
    std::string line;
    const auto next = [&]() {
        // pos ends up one past the text when the last line has no newline, hence >= here; a final
        // "end" without a newline is accepted.
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        return true;
    };
    // Pushes one error and returns false, so a caller can refuse with a single return statement.
    // The line is a parameter because bad axis ends are found only at the end of the text, long
    // after their own line.
    const auto refuseAt = [&](size_t at, const std::string& why) {
        msgs.Push(kLevelError, Format("The stored charts are damaged (line %zu: %s); they are not read.", at, why.c_str()),
                  "Charts", __LINE__);
        return false;
    };
    const auto refuse = [&](const std::string& why) { return refuseAt(lineNo, why); };
    if (text.size() > kMaxTextBytes) return refuse("larger than charts may be");
    if (!next() || line != kHeader) return refuse("not a charts text");

    // Everything is read into this collection; plots_ stays untouched until the move at the "end"
    // line.
    CCharts read;
    CPlot* plot = nullptr;
    // Indexed like UnusableRange()'s result: entry 0 is the plot's own axis and entry n is that of
    // curve n - 1.
    std::vector<std::vector<size_t>> axisLines;  // of each plot read: its axis, then its curves' axes
    while (next()) {
        Words w(line);
        std::string kind;
        if (!w.word(kind)) return refuse("an empty line");
        if (kind == "end") {
            if (!w.done() || pos < text.size()) return refuse("text after the end");
            // Ends that leave a range empty once worked out (an end far past the IR range or the other end).
            for (size_t i = 0; i < read.plots_.size(); ++i) {
                CPlot& p = *read.plots_[i];
                // The ranges are worked out only for this check, without column values, and then
                // marked stale so that they are not taken as current later.
                p.Validate();
                const int empty = p.UnusableRange();
                p.Invalidate();
                if (empty < 0) continue;
                const std::string what = empty == 0 ? "plot \"" + p.GetLabel() + "\""
                                                    : "curve \"" + p.GetCurve(size_t(empty - 1))->GetLabel() + "\"";
                return refuseAt(axisLines[i][size_t(empty)], "the axis ends of " + what + " leave it no range");
            }
            plots_ = std::move(read.plots_);
            return true;
        }
        if (kind == "plot") {
            // Tested before adding, so the collection never grows past kMaxPlots.
            if (read.plots_.size() >= kMaxPlots) return refuse(Format("more than %zu plots", kMaxPlots));
            std::string label, name;
            uint32_t color;
            int group, second, selected, local;
            if (!w.text(label) || !w.text(name) || !w.color(color) || !w.integer(group, 0, 1000) ||
                !w.integer(second, 0, 1) || !w.integer(selected, -1, 1 << 30) || !w.integer(local, 0, 1) || !w.done())
                return refuse("a bad plot line");
            plot = read.AddPlot(label, name);
            plot->SetIndividualColor(color);
            plot->SetGroup(group);
            plot->SetSecondAxisSwitch(second);
            plot->SetSelectedMode(selected);
            plot->m_nRotateLocal = local;
            // Its place, both axes and the auxiliary column follow, in that order.
            double place[4], rot[16];
            // If no line is left, `line` still holds the plot line, but ok is false and stops
            // every read from it.
            bool ok = next();
            Words p(line);
            ok = ok && p.word(kind) && kind == "place";
            for (int i = 0; ok && i < 3; ++i) ok = p.number(place[i], -kMaxPlace, kMaxPlace);
            // The lower bound keeps the scale above zero.
            ok = ok && p.number(place[3], 1e-9, kMaxPlace);
            for (int i = 0; ok && i < 16; ++i) ok = p.number(rot[i], -2, 2);
            if (!ok || !p.done()) return refuse("a bad place line");
            plot->SetPosition({place[0], place[1], place[2]});
            plot->DeltaScale(place[3]);
            plot->SetRotation(rot);
            // lineNo is still the place line here, and the first axis is on the next one. The
            // second axis gets no entry.
            axisLines.push_back({lineNo + 1});
            for (CPlotAxis* a : {&plot->GetAxis(), &plot->GetSecondAxis()}) {
                if (!next()) return refuse("it ends inside a plot");
                Words aw(line);
                if (!aw.word(kind) || kind != "axis" || !readAxis(aw, *a) || !aw.done()) return refuse("a bad axis line");
            }
            if (!next()) return refuse("it ends inside a plot");
            Words dw(line);
            if (!dw.word(kind) || kind != "data" || !readData(dw, plot->GetAuxiliaryData()) || !dw.done())
                return refuse("a bad data line");
            continue;
        }
        // Curves and magnifiers belong to the latest plot line, so one must have come first.
        if (!plot) return refuse("\"" + kind + "\" before any plot");
        if (kind == "curve") {
            if (plot->NumberOfCurves() >= kMaxCurves) return refuse(Format("more than %zu curves in a plot", kMaxCurves));
            std::string label;
            uint32_t color;
            int group, fit, marker, markerLabel, focus;
            // This value and the marker scale of 1.0 stand when a shorter, older curve line leaves
            // both words out.
            int mapType = kMapNone;
            double trans, scale, markerScale = 1.0;
            if (!w.text(label) || !w.color(color) || !w.integer(group, 0, 1000) || !w.integer(fit, 0, 1000) ||
                !w.integer(marker, 0, 1000) || !w.integer(markerLabel, 0, 1000) || !w.integer(focus, 0, 1) ||
                !w.number(trans, -kHuge, kHuge) || !w.number(scale, 1e-300, kHuge))
                return refuse("a bad curve line");
            // Texts stored before curves had a marker scale and map type end here.
            if (!w.atEnd() && (!w.number(markerScale, 0, 1000) || !w.integer(mapType, 0, 1000)))
                return refuse("a bad curve line");
            if (!w.done()) return refuse("a bad curve line");
            // The column name is left empty because the first data line below replaces the curve's
            // column.
            CPlotCurve* c = plot->AddCurve(label, "");
            c->SetIndividualColor(color);
            c->SetGroup(group);
            c->SetFit(fit);
            c->SetMarkerType(marker);
            c->SetMarkerLabelPosition(markerLabel);
            c->SetShowFocus(focus);
            c->SetCurveTrans(trans);
            c->SetCurveScale(scale);
            c->SetMarkerScale(markerScale);
            c->SetMapType(mapType);
            if (!next()) return refuse("it ends inside a curve");
            // Recorded after next(), so lineNo is already the curve's axis line.
            axisLines.back().push_back(lineNo);
            Words aw(line);
            if (!aw.word(kind) || kind != "axis" || !readAxis(aw, *c) || !aw.done()) return refuse("a bad axis line");
            for (CPlotData* d : {&c->GetData(), &c->GetMarkerData(), &c->GetSizeData()}) {
                if (!next()) return refuse("it ends inside a curve");
                Words dw(line);
                if (!dw.word(kind) || kind != "data" || !readData(dw, *d) || !dw.done()) return refuse("a bad data line");
            }
            continue;
        }
        if (kind == "magnifier") {
            if (plot->NumberOfMagnifiers() >= kMaxMagnifiers)
                return refuse(Format("more than %zu magnifiers in a plot", kMaxMagnifiers));
            std::string label;
            uint32_t color;
            double centre, width, factor, offset;
            // A width of zero is accepted, but the factor must be above zero.
            if (!w.text(label) || !w.color(color) || !w.number(centre, -kHuge, kHuge) ||
                !w.number(width, 0, kHuge) || !w.number(factor, 1e-6, kMaxPlace) ||
                !w.number(offset, -kMaxPlace, kMaxPlace) || !w.done())
                return refuse("a bad magnifier line");
            CPlotMagnifier* m = plot->AddMagnifier(label);
            m->SetIndividualColor(color);
            m->Set(centre, width, factor, offset);
            continue;
        }
        return refuse("an unknown line \"" + kind + "\"");
    }
    // Text cut off between complete lines is caught here, as only an "end" line leads to success.
    return refuse("no end line");
}

bool CCharts::PutToStorage(CFileHandle& handle, CMsgStack& msgs) const {
    // A list holding only plots marked deleted is not empty: it is stored as a header and an end
    // line, which read back as no plots.
    if (plots_.empty()) return handle.DeleteStream(kEntry, msgs);  // deleted plots stay deleted
    return handle.StageEntry(kEntry, PutToText(), msgs) && handle.Commit(msgs);
}

bool CCharts::GetFromStorage(const CFileHandle& handle, CMsgStack& msgs) {
    struct stat st;
    // A missing entry counts as success and clears the charts.
    if (handle.IsNull() || ::stat(handle.EntryPath(kEntry).c_str(), &st) != 0) {
        plots_.clear();  // a folder without charts has none
        return true;
    }
    std::string bytes;
    // When the entry exists but cannot be read or parsed, the result is false and the current
    // charts are kept.
    return handle.ReadEntry(kEntry, bytes, kMaxTextBytes, msgs) && GetFromText(bytes, msgs);
}
