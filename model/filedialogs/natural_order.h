// The order in which the open dialog lists names: digit runs by their value ("Lesson 2" before "Lesson 10"),
// letters without regard to case.
#pragma once

#include <QString>

// A strict total order, so std::sort may use it: names equal but for letter case or leading zeros ("x7",
// "x07", "X7") are ordered by their code units last. Digit runs of any length compare exactly.
bool NaturalLessThan(const QString& a, const QString& b);
