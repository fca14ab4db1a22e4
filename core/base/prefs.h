// Typed preferences, the miscellaneous and colour preference objects and their store.
//
// Store: $XDG_CONFIG_HOME/Tessellarion/QuorvelModel-core.ini (default ~/.config), a file of our own beside,
// and never, the window-state settings file and the runtime's "registry.ini". Sections [misc] and [colors]
// hold key=value lines (keys are member or entry names); the last line "# end" marks a whole store.
// Keys we do not know are kept when the store is rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base.h"

// One preference: a key, a default and a value, written as text in the store.
class CPref {
public:
    explicit CPref(const char* key) : key_(key) {}
    virtual ~CPref() = default;
    const std::string& GetKey() const { return key_; }
    virtual std::string ToText() const = 0;
    virtual bool FromText(const std::string& text) = 0;  // false leaves the value
    virtual void Reset() = 0;                           // value := default

private:
    std::string key_;
};

template <typename T>
class CTypedPref : public CPref {
public:
    CTypedPref(const char* key, T def) : CPref(key), default_(def), value_(def) {}
    CTypedPref(const CTypedPref&) = default;
    // One preference set from another ("a = b = 0") takes its value only: a key is the member's own name.
    CTypedPref& operator=(const CTypedPref& other) {
        value_ = other.value_;
        return *this;
    }
    operator T() const { return value_; }
    CTypedPref& operator=(const T& v) {
        value_ = v;
        return *this;
    }
    T GetValue() const { return value_; }
    T GetDefault() const { return default_; }
    void SetDefault(const T& v) { default_ = v; }
    void Reset() override { value_ = default_; }

protected:
    T default_;
    T value_;
};

class CUInt32Pref : public CTypedPref<uint32_t> {
public:
    using CTypedPref::CTypedPref;
    using CTypedPref::operator=;
    std::string ToText() const override;
    bool FromText(const std::string& text) override;
};

class CUInt64Pref : public CTypedPref<uint64_t> {
public:
    using CTypedPref::CTypedPref;
    using CTypedPref::operator=;
    std::string ToText() const override;
    bool FromText(const std::string& text) override;
};

class CDoublePref : public CTypedPref<double> {
public:
    using CTypedPref::CTypedPref;
    using CTypedPref::operator=;
    std::string ToText() const override;
    bool FromText(const std::string& text) override;
};

class CStringPref : public CTypedPref<std::string> {
public:
    using CTypedPref::CTypedPref;
    using CTypedPref::operator=;
    std::string ToText() const override;
    bool FromText(const std::string& text) override;
    const char* c_str() const { return value_.c_str(); }
};

// "|"-separated folder list.
class CPathPref : public CStringPref {
public:
    using CStringPref::CStringPref;
    using CStringPref::operator=;
    std::vector<std::string> GetPaths() const { return Tokenize(value_, "|"); }
    // The paths with relative ones ("./Databases/T1") under the installation folder, empty ones dropped.
    std::vector<std::string> GetResolvedPaths() const;
};

// The store file and its reading and rewriting by section.
std::string GetResourceStorePath();

class CMiscPrefs {
public:
    CMiscPrefs();
    CMiscPrefs(const CMiscPrefs&) = delete;
    CMiscPrefs& operator=(const CMiscPrefs&) = delete;

    CPathPref DatabaseFolders{"DatabaseFolders", "./Databases/Small Molecules|./Databases/T1|./Databases/Ligands"};
    CStringPref DefaultKeywords{"DefaultKeywords", "SOPT HF 3-21G"};
    CUInt32Pref ViewProjection{"ViewProjection", 1};
    CPathPref DefaultDocumentsFolder{"DefaultDocumentsFolder", ""};
    CUInt32Pref ToolbarSize{"ToolbarSize", 3};
    CStringPref InterfaceFont{"InterfaceFont", ""};
    CUInt32Pref SystemFontFlag{"SystemFontFlag", 0xFFFFFFFFu};
    CUInt32Pref DocumentStartFlag{"DocumentStartFlag", 0};
    CUInt64Pref DisplayBits{"DisplayBits", 0};
    CUInt32Pref AnimationRate{"AnimationRate", 30};          // frames per second
    CUInt32Pref StereoMode{"StereoMode", 0};
    CDoublePref StereoSeparation{"StereoSeparation", 0.5};   // eye offset in view units; the scene sits 28 away
    CUInt32Pref TestMode{"TestMode", 0};
    // On: other tabs' molecules are drawn (and picked) only when their tab is checked, never over the active one.
    CUInt32Pref CheckedDocumentsOnly{"CheckedDocumentsOnly", 1};
    CUInt32Pref FullQualityDragging{"FullQualityDragging", 1};
    CUInt32Pref ExitMinimizeOnClick{"ExitMinimizeOnClick", 1};
    CUInt32Pref TumbleEnabled{"TumbleEnabled", 1};
    CUInt32Pref GlobalRotateCentre{"GlobalRotateCentre", 0};
    CUInt32Pref DialogButtonLayout{"DialogButtonLayout", 0};
    CStringPref EngineFlavour{"EngineFlavour", ""};
    CStringPref LabelFont{"LabelFont", "Sans Serif,10,-1,5,50,0,0,0,0,0"};  // QFont::toString text
    // Members the document side names.
    CUInt32Pref folderDocumentsPref{"folderDocumentsPref", 0};
    CUInt32Pref folderDocumentsDefaultPref{"folderDocumentsDefaultPref", 0};
    CStringPref ProteinUrlTemplate{"ProteinUrlTemplate", "https://files.rcsb.org/download/%s.pdb"};
    CUInt32Pref ProteinDownloadTimeout{"ProteinDownloadTimeout", 60};  // s without a byte from the server
    CUInt32Pref ProteinDownloadDeadline{"ProteinDownloadDeadline", 600};  // s for the whole entry; 0 no limit
    CUInt32Pref IRFrequencyLow{"IRFrequencyLow", 400};    // cm-1; the two IR entries stay adjacent
    CUInt32Pref IRFrequencyHigh{"IRFrequencyHigh", 4000}; // cm-1
    CUInt32Pref DefaultFoldsValue{"DefaultFoldsValue", 0};
    CUInt32Pref NewDocumentChecked{"NewDocumentChecked", 0};  // 1: a new document's tab starts checked
    // One preference under two names.
    CPathPref& documentFolderPref = DefaultDocumentsFolder;

    // Reads the store: missing keys keep their values; a damaged store gives the defaults and one message.
    bool GetFromResourceStore(const std::string& product, const std::string& product2, int programId,
                              CMsgStack* msgs = nullptr);
    // Writes the values changed since the last read or write; the others keep what the store holds now.
    bool PutToResourceStore(CMsgStack* msgs = nullptr) const;
    void GetParameters();
    void SetVersion(const std::string& v) { version_ = v; }
    const std::string& GetVersion() const { return version_; }
    void SetBuild(const std::string& b) { build_ = b; }
    const std::string& GetBuild() const { return build_; }
    std::string GetProductName() const { return product_.empty() ? "QuorvelModel" : product_; }

    const std::vector<CPref*>& Members() const { return members_; }
    void ResetAll();

private:
    void RememberStored() const;

    std::vector<CPref*> members_;
    mutable std::vector<std::string> stored_;  // each member's text as last read or written; empty: never
    std::string product_;
    std::string version_;
    std::string build_;
};

// Packed colour: red bits 0-7, green 8-15, blue 16-23, alpha 24-31.
class CRGBColor {
public:
    CRGBColor(const char* name, const char* symbol, uint32_t def) : name_(name), symbol_(symbol), default_(def), color_(def) {}
    uint32_t GetColor() const { return color_; }
    void SetColor(uint32_t c) { color_ = c; }
    uint32_t GetDefaultColor() const { return default_; }
    const std::string& GetName() const { return name_; }
    const std::string& GetSymbol() const { return symbol_; }

private:
    std::string name_;
    std::string symbol_;
    uint32_t default_;
    uint32_t color_;
};

void UnpackColor(uint32_t packed, float rgba[4]);
constexpr uint32_t PackColor(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
    return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16 | (a & 0xFFu) << 24;
}
// The contrast ratio of two colours, 1 (the same lightness) to 21 (black on white): relative luminances of
// their sRGB values, (lighter + 0.05) / (darker + 0.05). Alpha is not looked at.
double ContrastRatio(uint32_t a, uint32_t b);
// The colour, or where it stands out from the background by less than `ratio`, the colour moved towards
// black (on a light background) or white (on a dark one) just far enough to reach it (at most all the way, on
// a mid-grey one), keeping its hue as far as that allows: white axis text on a white view becomes dark grey,
// yellow turns to a dark gold. Alpha is kept.
uint32_t ContrastingColor(uint32_t colour, uint32_t background, double ratio);
constexpr double kLineContrast = 3.0;  // markers and curves: the least that reads as a shape against the ground
// Small text, and the axis lines drawn in its colour: a line 1.5 pixels wide blends into the ground at its
// edges and reads fainter than its colour.
constexpr double kTextContrast = 7.0;

class CColorPrefs {
public:
    CColorPrefs();
    size_t GetSize() const { return colors_.size(); }
    CRGBColor* GetColor(size_t i) { return i < colors_.size() ? &colors_[i] : nullptr; }
    CRGBColor& operator[](size_t i) { return colors_.at(i); }
    bool GetFromResourceStore(const std::string& product, CMsgStack* msgs = nullptr);
    bool PutToResourceStore(CMsgStack* msgs = nullptr) const;  // as CMiscPrefs: the changed colours only
    void ResetAll();

    static constexpr size_t kBackground = 36;
    static constexpr size_t kPreviewBackground = 39;
    static constexpr size_t kCurveGroups = 44;
    static constexpr size_t kResidues = 51;
    static constexpr size_t kSecondaryStructure = 78;
    static constexpr size_t kGroups = 83;
    static constexpr size_t kHighGroups = 104;
    static constexpr size_t kElements = 113;  // + Z, Z 0 to 118

private:
    void RememberStored() const;

    std::vector<CRGBColor> colors_;
    mutable std::vector<uint32_t> stored_;  // each colour as last read or written; empty: never
};

extern CMiscPrefs miscPrefs;
extern CColorPrefs colorPrefs;
