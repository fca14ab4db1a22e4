// The document's names: file names made valid from any text, and page links stored relative to the
// installation folder.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "model/document/quor_doc.h"
#include "model/host/help_panel.h"

namespace {

TEST(DocumentNames, MakeValidFileName) {
    const struct {
        std::string in, out;
    } kCases[] = {
        {"a.b/c:d", "a_b_c_d"},
        {"1\\2/3:4*5?6\"7<8>9|0.x", "1_2_3_4_5_6_7_8_9_0_x"},  // each of the ten characters
        {std::string(60, 'x'), std::string(50, 'x')},
        {"  name  ", "name"},
        {std::string(49, 'y') + " z", std::string(49, 'y')},  // cut to 50, then trimmed
        {"", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(CQuorDoc::MakeValidFileName(c.in), c.out) << c.in;
}

// Pages inside the installation folder are stored relative to it; a folder beside it whose name begins
// with the installation's name is not inside it.
TEST(DocumentNames, StoredHtmlLinks) {
    const QString install = "/opt/zq";
    const struct {
        QString install, page, stored;
    } kCases[] = {
        {install, install + "/Tutorials/page.html", "./Tutorials/page.html"},
        {install, install + "\\Help\\page.html", ".\\Help\\page.html"},
        {install + "/", install + "/Tutorials/page.html", "./Tutorials/page.html"},
        {install, "/elsewhere/page.html", "/elsewhere/page.html"},
        {install, "http://host/page.html", "http://host/page.html"},
        {install, install + "-docs/a.htm", install + "-docs/a.htm"},
    };
    for (const auto& c : kCases) EXPECT_EQ(StoredHtmlLink(c.page, c.install), c.stored) << c.page.toStdString();
}

}  // namespace
