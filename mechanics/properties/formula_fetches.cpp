// Property-formula fetches: values that other calculations leave as named records in the property list.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mechanics/properties/prop_formula.h"
#include "runtime/prop_list.h"

namespace zq::properties {

bool truncateToInt(double v, int* out) {
    const double t = std::trunc(v);
    if (!(std::fabs(t) <= INT32_MAX)) return false;
    *out = static_cast<int>(t);
    return true;
}

int PropFormula::fetchCell(const char* record, int row, int col, double* value) const {
    int isText = 0;
    const void* v = getPropValues(record, &isText, row, col, 1, propList);
    if (!v) return kFormulaPending;
    if (isText) return kFormulaFailed;
    *value = *static_cast<const double*>(v);
    return kFormulaOk;
}

bool PropFormula::fetchCount(const char* record, int index, double* value) {
    int isText = 0, cols = 0, propClass = 0;
    const int rows = getPropInfo(record, &isText, &cols, &propClass, propList);
    if (rows < 1 || (index != -2 && index != -3)) return false;
    if (index == -2) {
        countResult = rows;
        *value = countResult;
    } else {
        count2Result = cols;
        *value = count2Result;
    }
    return true;
}

int PropFormula::fetchRecordValue(const char* record, double* value) {
    return fetchCell(record, 1, 1, value) == kFormulaOk ? kFormulaOk : kFormulaPending;
}

// logP records hold a text when their calculation failed.
int PropFormula::fetchLogPRecord(const char* record, double* value) {
    return fetchCell(record, 1, 1, value);
}

int PropFormula::fetchAqueousSolvation(double* value) {
    double kcal = 0.0;
    if (fetchCell("SOLV_SM54_A", 1, 1, &kcal) != kFormulaOk &&
        fetchCell("SOLV_SM54_P", 1, 1, &kcal) != kFormulaOk)
        return kFormulaPending;
    *value = kcal * kKcalToHartree;
    return kFormulaOk;
}

int PropFormula::sumEntropyRecords(double* value) {
    double translation = 0.0, rotation = 0.0, vibration = 0.0;
    if (fetchRecordValue("S_TRAN", &translation) != kFormulaOk ||
        fetchRecordValue("S_ROT", &rotation) != kFormulaOk ||
        fetchRecordValue("S_VIB", &vibration) != kFormulaOk)
        return kFormulaPending;
    *value = (translation + rotation) + vibration;
    return kFormulaOk;
}

// PROP(record), PROP(record,row) or PROP(record,row,column); the row may be an atom label, and the rows
// -2 and -3 ask for the record's two counts.
int PropFormula::evalPropFunction(double* value) {
    int status = openParen();
    if (status != kFormulaOk) return status;
    std::string_view record;
    status = readName(&record);
    if (status != kFormulaOk) return status;

    double row = 1.0, col = 1.0;
    if (atEnd()) return kFormulaEnded;
    if (*cursor == ',') {
        ++cursor;
        if (atEnd()) return kFormulaEnded;
        // A row that is an atom's label reads that atom's row; anything else is read again as a number.
        const char* item = cursor;
        std::string_view label;
        const int atom = readName(&label) == kFormulaOk ? findAtomByLabel(label) : -1;
        if (atom >= 0) {
            row = atom + 1;
        } else {
            cursor = item;
            status = readSignedNumber(true, &row);
            if (status != kFormulaOk) return status;
        }
        if (atEnd()) return kFormulaEnded;
        if (*cursor == ',') {
            ++cursor;
            if (atEnd()) return kFormulaEnded;
            status = readSignedNumber(true, &col);
            if (status != kFormulaOk) return status;
            if (atEnd()) return kFormulaEnded;
        }
    }
    status = expect(')');
    if (status != kFormulaOk) return status;

    // Names longer than a property name can be name nothing.
    int r = 0, c = 0;
    if (record.size() > kFormulaPropNameMax || !truncateToInt(row, &r) || !truncateToInt(col, &c))
        return kFormulaNoLabel;
    char name[kFormulaPropNameMax + 1];
    std::memcpy(name, record.data(), record.size());
    name[record.size()] = '\0';

    if (r >= 0) return fetchCell(name, r, c, value) == kFormulaOk ? kFormulaOk : kFormulaNoLabel;
    return fetchCount(name, r, value) ? kFormulaOk : kFormulaNoLabel;
}

}  // namespace zq::properties
