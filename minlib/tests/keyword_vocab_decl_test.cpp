// The keyword tests are declared twice: in the runtime's header, which defines them, and in the library's C
// header for outside callers (which must stand alone). This keeps the two from parting.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "runtime/keyword_vocab.h"

// The C header in a namespace of its own: a declaration there names the same C function as the runtime's,
// so a parameter or result type that differs fails to compile, and a name it lacks fails the checks below.
namespace c_header {
#include "minlib/zqmin.h"
}  // namespace c_header

namespace {

#define SAME_DECLARATION(name) \
    static_assert(std::is_same_v<decltype(c_header::name), decltype(::name)>, #name " differs")
SAME_DECLARATION(IsWordMethod);
SAME_DECLARATION(IsMethod);
SAME_DECLARATION(IsMethod3);
SAME_DECLARATION(IsMethod4);
SAME_DECLARATION(IsMethodLocalizable);
SAME_DECLARATION(IsDensityBad);
SAME_DECLARATION(IsNMRAvailable);
SAME_DECLARATION(IsUVAvailable);
SAME_DECLARATION(IsOpt);
SAME_DECLARATION(IsWordTask);
SAME_DECLARATION(IsTask);
SAME_DECLARATION(IsWordPrestep);
SAME_DECLARATION(IsPrestep);
SAME_DECLARATION(IsBasis);
SAME_DECLARATION(IsPseudoAvailable);
SAME_DECLARATION(IsProp);
SAME_DECLARATION(ListProp);
SAME_DECLARATION(IsWordGraph);
#undef SAME_DECLARATION

const std::set<std::string> kChecked = {
    "IsWordMethod", "IsMethod",       "IsMethod3",     "IsMethod4", "IsMethodLocalizable",
    "IsDensityBad", "IsNMRAvailable", "IsUVAvailable", "IsOpt",     "IsWordTask",
    "IsTask",       "IsWordPrestep",  "IsPrestep",     "IsBasis",   "IsPseudoAvailable",
    "IsProp",       "ListProp",       "IsWordGraph"};

std::string sourceText(const std::string& path) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/../../../" + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The function names declared in text from `from` up to `to`, comments left out.
std::set<std::string> declaredNames(const std::string& text, const std::string& from, const std::string& to) {
    const size_t begin = text.find(from);
    const size_t end = begin == std::string::npos ? begin : text.find(to, begin + from.size());
    if (end == std::string::npos) return {};
    std::string block = text.substr(begin + from.size(), end - begin - from.size());
    block = std::regex_replace(block, std::regex(R"(/\*[\s\S]*?\*/|//[^\n]*)"), " ");
    std::set<std::string> names;
    const std::regex call(R"(([A-Za-z_]\w*)\s*\()");
    for (auto it = std::sregex_iterator(block.begin(), block.end(), call); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

}  // namespace

// A function added to one header only is missing from the other and from the type checks above.
TEST(KeywordVocabDeclarations, BothHeadersDeclareTheSameFunctions) {
    const std::set<std::string> runtime =
        declaredNames(sourceText("runtime/keyword_vocab.h"), "extern \"C\" {", "}  // extern \"C\"");
    const std::set<std::string> library =
        declaredNames(sourceText("minlib/zqmin.h"), "/* Keyword tests", "\n\n");
    EXPECT_EQ(runtime, kChecked);
    EXPECT_EQ(library, kChecked);
}
