// The open dialog's natural order: the examples a person expects, a strict total order over a corpus of
// awkward names (so std::sort may use it), and agreement with Python's natsort on names of letters and digits.
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

#include "model/filedialogs/natural_order.h"

namespace {

QStringList ReadLines(const QString& name) {
    QFile f(QString(ZQ_TEST_DATA) + "/natural_order/" + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();  // the last newline
    return lines;
}

TEST(NaturalOrder, OrdersPairsAsAPersonReadsThem) {
    const QString nines = QString(30, '9'), tenPow29 = "1" + QString(29, '0');
    const struct {
        QString a, b;  // a sorts strictly before b
    } cases[] = {
        {"Lesson 2", "Lesson 10"},
        {"abc", "ABD"},
        {"ab", "abc"},
        {"x7", "x10"},
        {"Lesson 9b", "lesson 10a"},
        // Equal numbers go on to the rest of the name, whatever their leading zeros.
        {"x07a", "x7b"},
        {"x7a", "x07b"},
        // Runs beyond any integer type keep their value order.
        {"p" + tenPow29, "p" + nines},
        {"p" + nines, "p1" + QString(30, '0')},
        {"p" + nines + "0", "p" + nines + "1"},
        {"p" + QString(40, '0') + "5", "p" + nines},
        // A digit sorts before letters, after blanks and most punctuation, as its character code does.
        {"a 1", "a1"},
        {"a1", "aa"},
        {"a-b", "a0"},
        // Names equal but for case or leading zeros: a fixed order by their code units.
        {"Lesson", "lesson"},
        {"x07", "x7"},
        {"X7", "x7"},
        {"x007a", "x07A"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " < " + c.b.toStdString());
        EXPECT_TRUE(NaturalLessThan(c.a, c.b));
        EXPECT_FALSE(NaturalLessThan(c.b, c.a));
    }
}

// Irreflexive, total (one of a < b and b < a for every two names) and transitive over every triple.
TEST(NaturalOrder, IsAStrictTotalOrderOverTheCorpus) {
    const QStringList names = ReadLines("corpus.txt");
    ASSERT_EQ(names.size(), 300);
    const int n = names.size();
    std::vector<char> less(static_cast<size_t>(n * n));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) less[static_cast<size_t>(i * n + j)] = NaturalLessThan(names[i], names[j]);
    int failures = 0;
    for (int i = 0; i < n && failures < 5; ++i)
        for (int j = 0; j < n; ++j) {
            const bool ij = less[static_cast<size_t>(i * n + j)], ji = less[static_cast<size_t>(j * n + i)];
            if (i == j ? ij : ij == ji) {
                ADD_FAILURE() << "'" << names[i].toStdString() << "' against '" << names[j].toStdString() << "'";
                ++failures;
            }
            if (!ij) continue;
            for (int k = 0; k < n; ++k)
                if (less[static_cast<size_t>(j * n + k)] && !less[static_cast<size_t>(i * n + k)] && failures++ < 5)
                    ADD_FAILURE() << "not transitive: '" << names[i].toStdString() << "' '" << names[j].toStdString()
                                  << "' '" << names[k].toStdString() << "'";
        }
}

// natsort's order (tools/make_natural_order.py) on the corpus's names of letters and digits, except for pairs
// that natsort leaves tied: names equal but for letter case and leading zeros.
TEST(NaturalOrder, AgreesWithNatsortOnPlainNames) {
    const QStringList sorted = ReadLines("natsorted.txt");
    ASSERT_GT(sorted.size(), 150);
    const QRegularExpression leadingZeros("(?<![0-9])0+(?=[0-9])");
    const auto tieKey = [&](const QString& s) { return s.toUpper().replace(leadingZeros, QString()); };
    int checked = 0;
    for (int i = 0; i < sorted.size(); ++i)
        for (int j = i + 1; j < sorted.size(); ++j) {
            if (tieKey(sorted[i]) == tieKey(sorted[j])) continue;
            ++checked;
            EXPECT_TRUE(NaturalLessThan(sorted[i], sorted[j]))
                << "'" << sorted[i].toStdString() << "' before '" << sorted[j].toStdString() << "'";
        }
    EXPECT_GT(checked, 10000);
}

}  // namespace
