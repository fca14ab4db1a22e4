// Rule tables and the sheet's column list.
#include "core/sheet.h"

#include <algorithm>

bool CCellBase::SetRule(const std::string& key, const std::string& rule) {
    if (key.empty() || key.size() > kMaxRuleText || rule.size() > kMaxRuleText) return false;
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const auto& r) { return r.first == key; });
    if (it != rules_.end()) {
        it->second = rule;
        return true;
    }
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
    return columns_.SetRule(key, rule) ? GetIndexByKey1(key) : -1;
}
