// Entities of a molecule: atoms, bonds and open valences, and the drawable things around them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base.h"

class CRGBColor;

// 64-bit entity kinds (high word << 32 | low word). Atom, bond, surface, plot and frame kinds are fixed by
// the builder; the others are ours.
constexpr uint64_t kindHigh(uint32_t high) { return static_cast<uint64_t>(high) << 32; }
enum : uint64_t {
    kKindLink = 0x1,          // bond or open valence
    kKindCenter = 0x4,        // atom
    kKindSurface = 0x8,
    kKindSlice = 0x10,
    kKindLegend = 0x400,
    kKindPlotCurve = 0x800,
    kKindPlot = 0x8000,
    kKindCFD = 0x800000,
    kKindResidue = 0x8000000,
    kKindFragmentPreview = 0x20000000,
    kKindChain = kindHigh(0x400),
    kKindImageFrame = kindHigh(0x4000),
    kKindPlotMagnifier = kindHigh(0x10000),
    kKindAnnotation = kindHigh(0x20000),
    kKindOrbitals = kindHigh(0x800000),
};

using Vec3 = std::array<double, 3>;

class CEntity {
public:
    CEntity(uint64_t kind, std::string label = "") : kind_(kind), label_(std::move(label)) {}
    virtual ~CEntity() = default;
    CEntity(const CEntity&) = delete;
    CEntity& operator=(const CEntity&) = delete;

    uint64_t GetKind() const { return kind_; }
    const std::string& GetLabel() const { return label_; }
    void SetLabel(const std::string& label) { label_ = label; }
    virtual CEntity* GetA() const { return owner_; }
    void SetOwner(CEntity* owner) { owner_ = owner; }
    size_t NumberOfChildren() const { return children_.size(); }
    CEntity* GetChild(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    void AddChild(CEntity* child) { children_.push_back(child); }
    void RemoveChild(CEntity* child);
    bool IsDeleted() const { return deleted_; }
    void SetDeleted(bool d = true) { deleted_ = d; }
    // Marks the entity deleted, with what goes with it, and lists them; the owner removes them later.
    virtual void Delete(std::vector<CEntity*>& deleted) {
        deleted_ = true;
        deleted.push_back(this);
    }

    // Colour fields: an individual colour (0 = none), and the kind-specific selectors of the colours panel.
    uint32_t GetIndividualColor() const { return color_; }
    void SetIndividualColor(uint32_t c) { color_ = c; }
    void SetColor(uint32_t c) { color_ = c; }  // packed as colorPrefs's colours
    int GetSurfaceType() const { return surfaceType_; }
    int GetSurfaceSide() const { return surfaceSide_; }
    int GetGroup() const { return group_; }
    int GetResidueCode() const { return residueCode_; }
    void SetSurfaceType(int type, int side) { surfaceType_ = type, surfaceSide_ = side; }
    void SetGroup(int g) { group_ = g; }
    void SetResidueCode(int r) { residueCode_ = r; }
    // A surface's two individual colours, chosen by its side selector (0 or 1); 0 = none.
    uint32_t GetSideColor(int side) const { return side == 0 || side == 1 ? sideColor_[side] : 0; }
    void SetSideColor(int side, uint32_t c) {
        if (side == 0 || side == 1) sideColor_[side] = c;
    }

private:
    uint64_t kind_;
    std::string label_;
    CEntity* owner_ = nullptr;
    std::vector<CEntity*> children_;  // not owned: the molecule owns every entity
    bool deleted_ = false;
    uint32_t color_ = 0;
    int surfaceType_ = 0, surfaceSide_ = 0, group_ = 0, residueCode_ = 0;
    uint32_t sideColor_[2] = {0, 0};
};

class CLink;

// An atom. Its open valences are child links of kind 1.
class CCenter : public CEntity {
public:
    CCenter(int z, const Vec3& pos, const std::string& label) : CEntity(kKindCenter, label), z_(z), pos_(pos) {}
    int GetNumber() const { return z_; }
    void SetNumber(int z) { z_ = z; }
    int GetType() const { return type_; }
    void SetType(int t) { type_ = t; }
    const Vec3& GetPosition() const { return pos_; }
    void SetPosition(const Vec3& p) { pos_ = p; }
    const CFraction& GetFormalCharge() const { return charge_; }
    void SetFormalCharge(const CFraction& q) { charge_ = q; }
    // The natural formal charge of the atom's element and bonds (CMolecule::UpdateDefaultFormalCharges).
    double GetDefaultFormalCharge() const { return defaultCharge_; }
    void SetDefaultFormalCharge(double q) { defaultCharge_ = q; }
    int GetOpenValence() const;  // count of open valences
    CLink* GetOpenValenceLink(int i) const;
    // The atom's name in the Protein Data Bank entry it was read from ("CA"), empty otherwise.
    const std::string& GetPdbName() const { return pdbName_; }
    void SetPdbName(const std::string& name) { pdbName_ = name; }
    // Results shown by the atom labels: the CIP descriptor ('R', 'S', or 0 for none) and the exposed CPK area
    // (Å², negative until computed).
    char GetChirality() const { return chirality_; }
    void SetChirality(char rs) { chirality_ = rs; }
    double GetExposedArea() const { return exposedArea_; }
    void SetExposedArea(double area) { exposedArea_ = area; }

private:
    int z_;
    int type_ = 0;
    Vec3 pos_;
    CFraction charge_;
    double defaultCharge_ = 0.0;
    std::string pdbName_;
    char chirality_ = 0;
    double exposedArea_ = -1;
};

// Bond orders as the engine writes them.
enum : int { kBondGeneric = 0, kBondSingle = 1, kBondDouble = 2, kBondTriple = 3, kBondQuadruple = 4, kBondAromatic = 5 };

// A bond (two atoms) or an open valence (one atom, GetB null, an end point where its hydrogen would sit).
class CLink : public CEntity {
public:
    CLink(CCenter* a, CCenter* b, int type, const std::string& label)
        : CEntity(kKindLink, label), a_(a), b_(b), type_(type) {}
    CEntity* GetA() const override { return a_; }
    CCenter* GetCenterA() const { return a_; }
    CCenter* GetB() const { return b_; }
    bool IsOpenValence() const { return b_ == nullptr; }
    int GetType() const { return type_; }
    void SetType(int t) { type_ = t; }
    const Vec3& GetEnd() const { return end_; }
    void SetEnd(const Vec3& e) { end_ = e; }
    // The conformer search's torsion fold setting of the bond: 0 not rotated, n minima in 360 degrees.
    int GetFold() const { return fold_; }
    void SetFold(int n) { fold_ = n; }

private:
    CCenter* a_;
    CCenter* b_;
    int type_;
    Vec3 end_{};
    int fold_ = 0;
};

// A list of atoms: the picked part, a template, the symmetry input.
class CFragment {
public:
    size_t NumberOfAtoms() const { return atoms_.size(); }
    CCenter* GetAtom(size_t i) const { return i < atoms_.size() ? atoms_[i] : nullptr; }
    const std::vector<CCenter*>& GetAtoms() const { return atoms_; }
    void AddAtom(CCenter* c) { atoms_.push_back(c); }
    void Clear() { atoms_.clear(); }

private:
    std::vector<CCenter*> atoms_;
};

class CResidue : public CEntity {
public:
    CResidue(const std::string& label, int secondary) : CEntity(kKindResidue, label), secondary_(secondary) {}
    int GetSecondaryStructure() const { return secondary_; }  // 0 coil, 1 helix, 2 sheet, 3 turn

private:
    int secondary_;
};

// A chemical-feature centre; its type colour may be absent.
class CCFD : public CEntity {
public:
    explicit CCFD(const std::string& label, CRGBColor* typeColor = nullptr) : CEntity(kKindCFD, label), color_(typeColor) {}
    CRGBColor* GetTypeRGBColor() const { return color_; }

private:
    CRGBColor* color_;
};

class CLegend : public CEntity {
public:
    explicit CLegend(CEntity* surface) : CEntity(kKindLegend), surface_(surface) {}
    CEntity* GetSurface() const { return surface_; }

private:
    CEntity* surface_;
};

// A framed thing placed on the view: a position (Å, view frame) and a scale.
class CFramed : public CEntity {
public:
    using CEntity::CEntity;
    void DeltaTranslate(double dx, double dy, double dz) { pos_[0] += dx, pos_[1] += dy, pos_[2] += dz; }
    void DeltaScale(double f) { scale_ *= f; }
    const Vec3& GetPosition() const { return pos_; }
    double GetScale() const { return scale_; }

private:
    Vec3 pos_{};
    double scale_ = 1.0;
};

class CAnnotation : public CFramed {
public:
    explicit CAnnotation(const std::string& text) : CFramed(kKindAnnotation, text) {}
    // Where the text came from (a pasted "text/plain"), and an optional name.
    const std::string& GetMimeType() const { return mime_; }
    void SetMimeType(const std::string& mime) { mime_ = mime; }
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

private:
    std::string mime_, name_;
};

class CImageFrame : public CFramed {
public:
    explicit CImageFrame(const std::string& label) : CFramed(kKindImageFrame, label) {}
};

// Bytes with a MIME type, borrowed (AttachData) or owned (SetData).
class CBinary {
public:
    void AttachData(const unsigned char* bytes, size_t size, const std::string& mime);
    void SetData(std::vector<unsigned char> bytes, const std::string& mime);
    void DetachData();  // lets go of borrowed bytes (owned ones are freed)
    const unsigned char* GetData() const { return borrowed_ ? borrowed_ : owned_.data(); }
    size_t GetSize() const { return borrowed_ ? borrowedSize_ : owned_.size(); }
    const std::string& GetMimeType() const { return mime_; }
    void SetMime(const std::string& mime) { mime_ = mime; }

private:
    const unsigned char* borrowed_ = nullptr;
    size_t borrowedSize_ = 0;
    std::vector<unsigned char> owned_;
    std::string mime_;
};
