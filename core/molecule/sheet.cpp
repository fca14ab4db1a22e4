// Rule tables and the sheet's column list.
#include "core/molecule/sheet.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>

#include "core/base/token_text.h"
#include "core/storage/storage.h"

// Both lengths are tested before the table is touched, so a refused call leaves it unchanged. An
// empty rule text is accepted: the key is then kept and counted, though GetRule answers for it as
// it does for a missing key.
bool CCellBase::SetRule(const std::string& key, const std::string& rule) {
    if (key.empty() || key.size() > kMaxRuleText || rule.size() > kMaxRuleText) return false;
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r.first == key; });
    if (it != rules_.end()) {
        it->second = rule;
        return true;
    }
    // The count is tested only once the key is known to be new, so a full table of 10000 rules
    // still lets its existing rules be replaced; only a further key is refused.
    if (rules_.size() >= kMaxSheetRules) return false;
    rules_.emplace_back(key, rule);
    return true;
}

std::string CCellBase::GetRule(const std::string& key) const {
    for (const auto& r : rules_)
        if (r.first == key) return r.second;
    return std::string();
}

bool CCellBase::RemoveRule(const std::string& key) {
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r.first == key; });
    if (it == rules_.end()) return false;
    // Later rules move down by one and keep their order, so an index taken earlier from
    // GetIndexByKey1 may now name the next rule.
    rules_.erase(it);
    return true;
}

int CCellList::GetIndexByKey1(const std::string& key) const {
    for (size_t i = 0; i < columns_.NumberOfRules(); ++i)
        if (columns_.GetKey(i) == key) return static_cast<int>(i);
    return -1;
}

std::string CCellList::GetRule(const std::string& key) const { return columns_.GetRule(key); }

int CCellList::SetColumn(const std::string& key, const std::string& rule) {
    // The index is looked up after setting: a new column gets the last index and a replaced one
    // keeps its own. A full table gives -1 as well.
    return columns_.SetRule(key, rule) ? GetIndexByKey1(key) : -1;
}

// ---- the stored sheet

namespace {

// The reader joins the first line's two words with one space and compares the result with this, so
// the header has to stay two words.
constexpr char kSheetHeader[] = "ZQSHEET 1";
// Paired by index with the table arrays of PutToText and GetFromText; all three must keep the same
// order.
const char* const kTableNames[] = {"columns", "archive", "second"};

}  // namespace

void CSheet::Clear() {
    columns_.GetColumnRules().Clear();
    archive_.Clear();
    second_.Clear();
}

std::string CSheet::PutToText() const {
    std::string out = std::string(kSheetHeader) + "\n";
    const CCellBase* tables[] = {&columns_.GetColumnRules(), &archive_, &second_};
    for (size_t t = 0; t < 3; ++t) {
        out += Format("%s %zu\n", kTableNames[t], tables[t]->NumberOfRules());
        for (size_t i = 0; i < tables[t]->NumberOfRules(); ++i) {
            const std::string& key = tables[t]->GetKey(i);
            // The reader accepts exactly three words on a rule line, which is why both texts are
            // escaped.
            out += "rule " + EscapeToken(key) + " " + EscapeToken(tables[t]->GetRule(key)) + "\n";
        }
    }
    return out + "end\n";
}

bool CSheet::GetFromText(const std::string& text, CMsgStack& msgs) {
    size_t pos = 0, line = 0;
    std::vector<std::string> words;
    // Splits the next line into words and moves pos past its newline. At the end of the text it
    // returns false and leaves the words of the previous line in place. A last line without a
    // newline puts pos one past the size, which still counts as the end.
    const auto next = [&]() {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        words = SplitTokens(text.substr(pos, end - pos));
        pos = end + 1;
        ++line;
        return true;
    };
    // Rules are gathered in a separate sheet, so a fault found halfway never leaves this one
    // partly filled.
    CSheet read;
    CCellBase* tables[] = {&read.columns_.GetColumnRules(), &read.archive_, &read.second_};
    // Returns the reason for refusing the text, or an empty string when all of it is sound.
    const auto parse = [&]() -> std::string {
        if (text.size() > kMaxSheetBytes) return "it is larger than a sheet may be";
        if (!next() || words.size() != 2 || words[0] + " " + words[1] != kSheetHeader) return "it is not a stored sheet";
        for (size_t t = 0; t < 3; ++t) {
            unsigned long long count = 0;
            const char* end = nullptr;
            if (next() && words.size() == 2) {
                // The number must use up the whole word: for "12x" parsing stops at the x, short
                // of the end, and the line is refused. A word that is no number leaves end null.
                const auto r = std::from_chars(words[1].data(), words[1].data() + words[1].size(), count);
                end = r.ec == std::errc() ? r.ptr : nullptr;
            }
            if (words.size() != 2 || words[0] != kTableNames[t] || end != words[1].data() + words[1].size())
                return Format("\"%s\" and its count expected", kTableNames[t]);
            if (count > kMaxSheetRules) return Format("%llu rules in one table", count);
            for (unsigned long long i = 0; i < count; ++i) {
                std::string key, rule;
                if (!next()) return "it ends inside a table";
                if (words.size() != 3 || words[0] != "rule" || !UnescapeToken(words[1], key) ||
                    !UnescapeToken(words[2], rule))
                    return "a bad rule line";
                // SetRule would quietly replace an earlier rule, so a key that already has a text
                // is refused first.
                if (!tables[t]->GetRule(key).empty() || !tables[t]->SetRule(key, rule))
                    return "a rule with an empty, repeated or long key or a long text";
            }
        }
        // Anything after the "end" line is refused, but its own newline may be absent.
        if (!next() || words.size() != 1 || words[0] != "end" || pos < text.size()) return "it does not end after its tables";
        return std::string();
    };
    const std::string why = parse();
    if (!why.empty()) {
        Clear();
        msgs.Push(kLevelError, Format("The document's sheet is damaged (line %zu: %s); it is left empty.", line, why.c_str()),
                  "Sheet", __LINE__);
        return false;
    }
    *this = std::move(read);
    return true;
}

bool CSheet::GetFromStorage(const CFileHandle& document, CMsgStack& msgs) {
    // Clearing first means that no return below leaves the rules of a document read before.
    Clear();
    struct stat st;
    if (::lstat(document.EntryPath(StoredEntry()).c_str(), &st) != 0) return true;
    std::string text;
    CMsgStack local;
    // Messages of the read go to a local stack, so the caller gets a single one with the first
    // reason inside it.
    if (!document.ReadEntry(StoredEntry(), text, kMaxSheetBytes, local)) {
        msgs.Push(kLevelError, "The document's sheet cannot be read; it is left empty. " + local.GetText(0), "Sheet",
                  __LINE__);
        return false;
    }
    return GetFromText(text, msgs);
}
