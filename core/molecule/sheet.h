// The document's sheet and the formula rules kept with molecules and documents: a rule is a key (a column
// or data name) and a formula text ("=@phi").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/base/base.h"

// A table of rules by key (exact keys, kept in the order first set).
class CCellBase {
public:
    virtual ~CCellBase() = default;
    // Sets or replaces the key's rule; false (nothing kept) for an empty key or a text over the bound.
    bool SetRule(const std::string& key, const std::string& rule);
    std::string GetRule(const std::string& key) const;  // empty when none
    bool RemoveRule(const std::string& key);
    size_t NumberOfRules() const { return rules_.size(); }
    const std::string& GetKey(size_t i) const { return rules_.at(i).first; }
    void Clear() { rules_.clear(); }
    bool operator==(const CCellBase& o) const { return rules_ == o.rules_; }

private:
    std::vector<std::pair<std::string, std::string>> rules_;
};

// The document rules of a sheet: data computed per molecule (one value per residue, atom, ...) rather than
// one cell per molecule, so a protein plots one point per residue.
class CCellArchive : public CCellBase {};

// The sheet's columns: one cell per molecule (row), its value computed from the column's rule.
class CCellList {
public:
    int GetIndexByKey1(const std::string& key) const;  // -1 when the key is not a column
    std::string GetRule(const std::string& key) const;  // the column's formula, empty when none
    // Adds a column or sets an existing one's rule; the column's index, -1 for an empty key or a long text.
    int SetColumn(const std::string& key, const std::string& rule);
    size_t NumberOfColumns() const { return columns_.NumberOfRules(); }
    const std::string& GetKey1(size_t i) const { return columns_.GetKey(i); }
    CCellBase& GetColumnRules() { return columns_; }
    const CCellBase& GetColumnRules() const { return columns_; }
    bool operator==(const CCellList& o) const { return columns_ == o.columns_; }

private:
    CCellBase columns_;
};

constexpr size_t kMaxRuleText = 4096;   // bytes of a key or a formula
constexpr size_t kMaxSheetRules = 10000;  // columns or rules in one table
constexpr size_t kMaxSheetBytes = size_t(64) << 20;  // the stored sheet read at most

class CFileHandle;

class CSheet {
public:
    CCellList& GetCellList() { return columns_; }
    const CCellList& GetCellList() const { return columns_; }
    CCellArchive& GetCellArchive() { return archive_; }
    const CCellArchive& GetCellArchive() const { return archive_; }
    // The document's second rule table, tried after the cell archive.
    CCellBase& GetSecondRules() { return second_; }
    const CCellBase& GetSecondRules() const { return second_; }
    bool operator==(const CSheet& o) const {
        return columns_ == o.columns_ && archive_ == o.archive_ && second_ == o.second_;
    }
    void Clear();

    // The stored form, "Sheet/sheet" of a document: the three tables as escaped key and rule words. Reading
    // replaces the sheet only when the whole text is sound; a damaged one leaves it empty, with one message.
    std::string PutToText() const;
    bool GetFromText(const std::string& text, CMsgStack& msgs);
    // An open document's stored sheet (none gives an empty sheet); false with a message when damaged.
    bool GetFromStorage(const CFileHandle& document, CMsgStack& msgs);
    static const char* StoredEntry() { return "Sheet/sheet"; }

private:
    CCellList columns_;
    CCellArchive archive_;
    CCellBase second_;
};
