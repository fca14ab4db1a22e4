// Property records and calculation settings.
#include "core/base/records.h"

#include <algorithm>
#include <cmath>

#include "core/base/base.h"

// Builds property tables and reads them back, and puts keyword lines into a comparable form. The
// factories store shape and cells unchecked, so IsValid() tells whether they agree, and the cell
// getters test the index against the vector as well as the shape.
CProperty CProperty::Numbers(std::string name, int rows, int cols, std::vector<double> values, std::string qualifier) {
    CProperty p;
    p.name_ = std::move(name);
    p.rows_ = rows;
    p.cols_ = cols;
    p.values_ = std::move(values);
    p.qualifier_ = std::move(qualifier);
    return p;
}

// An empty `texts` leaves IsNumber() true, so such a record reads as a number table without
// values.
CProperty CProperty::Texts(std::string name, int rows, int cols, std::vector<std::string> texts, std::string qualifier) {
    CProperty p;
    p.name_ = std::move(name);
    p.rows_ = rows;
    p.cols_ = cols;
    p.texts_ = std::move(texts);
    p.qualifier_ = std::move(qualifier);
    return p;
}

double CProperty::GetRawValue(int row, int col) const {
    if (!IsNumber() || row < 0 || col < 0 || row >= rows_ || col >= cols_) return std::nan("");
    // Row-major: in a 2 x 3 table, row 1, column 2 is 1 * 3 + 2 = 5.
    const size_t k = static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
    return k < values_.size() ? values_[k] : std::nan("");
}

std::string CProperty::GetValue() const {
    if (IsNumber()) return values_.empty() ? std::string() : Format("%.6g", values_[0]);
    // Not a number means texts_ has at least one element.
    return texts_[0];
}

const std::string& CProperty::GetString() const {
    // Static because a reference to it is returned.
    static const std::string kEmpty;
    return texts_.empty() ? kEmpty : texts_[0];
}

const std::string& CProperty::GetString(int row, int col) const {
    static const std::string kEmpty;
    if (IsNumber() || row < 0 || col < 0 || row >= rows_ || col >= cols_) return kEmpty;
    const size_t k = static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col);
    return k < texts_.size() ? texts_[k] : kEmpty;
}

// Numbers compare exactly, without tolerance; a NaN cell makes a record unequal even to itself.
bool CProperty::operator==(const CProperty& o) const {
    return name_ == o.name_ && atom_ == o.atom_ && rows_ == o.rows_ && cols_ == o.cols_ && values_ == o.values_ &&
           texts_ == o.texts_ && qualifier_ == o.qualifier_;
}

std::string CCalculations::GetSortedKeywords() const {
    std::vector<std::string> words;
    for (const std::string& w : Tokenize(ToUpper(keywords_), " "))
        if (!w.empty()) words.push_back(w);
    // Repeated words stay, so "HF HF" differs from "HF"; "SOPT HF 3-21G" gives "3-21G HF SOPT".
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}
