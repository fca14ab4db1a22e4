// A molecule drawn with fixed-function OpenGL in its model style. Spheres and cylinders are vertex arrays
// built once: a display list made with gluSphere crashes Mesa's selection mode (llvmpipe and softpipe).
#include <GL/gl.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/base/elements.h"
#include "core/base/prefs.h"
#include "core/base/vec3_math.h"
#include "core/gl/bond_lines.h"
#include "core/gl/gl_context.h"
#include "core/gl/imposters.h"
#include "core/molecule/atom_labels.h"
#include "core/molecule/molecule.h"

namespace {

struct Mesh {
    std::vector<float> vertices;  // x, y, z; also the normals for the sphere
    std::vector<float> normals;
    std::vector<unsigned> indices;

    void draw() const {
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, vertices.data());
        glNormalPointer(GL_FLOAT, 0, normals.data());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, indices.data());
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }
};

// Unit sphere of `slices` x `stacks` quads.
Mesh makeSphere(int slices, int stacks) {
    Mesh m;
    for (int i = 0; i <= stacks; ++i) {
        const double theta = M_PI * i / stacks;
        for (int j = 0; j <= slices; ++j) {
            const double phi = 2 * M_PI * j / slices;
            const float v[3] = {float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                                float(std::cos(theta))};
            m.vertices.insert(m.vertices.end(), v, v + 3);
            m.normals.insert(m.normals.end(), v, v + 3);
        }
    }
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            const unsigned a = i * (slices + 1) + j, b = a + slices + 1;
            m.indices.insert(m.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return m;
}

// Open unit cylinder along z from 0 to 1, radius 1.
Mesh makeCylinder(int slices) {
    Mesh m;
    for (int j = 0; j <= slices; ++j) {
        const double phi = 2 * M_PI * j / slices;
        const float x = float(std::cos(phi)), y = float(std::sin(phi));
        for (float z : {0.0f, 1.0f}) {
            m.vertices.insert(m.vertices.end(), {x, y, z});
            m.normals.insert(m.normals.end(), {x, y, 0.0f});
        }
    }
    for (int j = 0; j < slices; ++j) {
        const unsigned a = 2 * j;
        m.indices.insert(m.indices.end(), {a, a + 2, a + 1, a + 1, a + 2, a + 3});
    }
    return m;
}

const Mesh& sphere(bool full) {
    static const Mesh fine = makeSphere(24, 16), coarse = makeSphere(8, 4);
    return full ? fine : coarse;
}
const Mesh& cylinder(bool full) {
    static const Mesh fine = makeCylinder(16), coarse = makeCylinder(6);
    return full ? fine : coarse;
}

void setColor(uint32_t packed) {
    float c[4];
    UnpackColor(packed, c);
    glColor4fv(c);
}
uint32_t elementColor(int z) {
    const CRGBColor* c = colorPrefs.GetColor(ElementColorEntry(z));
    return c ? c->GetColor() : PackColor(255, 0, 255);
}
uint32_t atomColor(const CCenter& a) {
    return a.GetIndividualColor() ? a.GetIndividualColor() : elementColor(a.GetNumber());
}

void drawSphere(const Vec3& p, double r, bool full) {
    glPushMatrix();
    glTranslated(p[0], p[1], p[2]);
    glScaled(r, r, r);
    sphere(full).draw();
    glPopMatrix();
}

// The cylinder's turn is built here rather than by glRotated: Mesa leaves the matrix unturned when the turn
// axis (z x d, as long as the bond's part across z) is shorter than 1e-4, so a bond half lying along -z within
// that was drawn along +z, away from its partner (a molecule back from the engines in their own frame).
void drawCylinder(const Vec3& a, const Vec3& b, double r, bool full) {
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0) || !std::isfinite(len)) return;
    // The turn taking z onto d / len: about k = z x d / |z x d| by the angle between them (Rodrigues).
    const double c = d[2] / len, s = std::hypot(d[0], d[1]) / len;
    double turn[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    if (s > 1e-12) {
        const double k[3] = {-d[1] / (s * len), d[0] / (s * len), 0}, t = 1 - c;
        const double m[9] = {c + t * k[0] * k[0], t * k[0] * k[1],     s * k[1],
                             t * k[0] * k[1],     c + t * k[1] * k[1], -s * k[0],
                             -s * k[1],           s * k[0],            c};
        std::copy(m, m + 9, turn);
    } else if (d[2] < 0) {
        turn[4] = turn[8] = -1;  // half a turn about x
    }
    // Column-major: the turned x and y axes scaled by the radius, z by the length, then the start.
    const double m[16] = {turn[0] * r, turn[3] * r, turn[6] * r, 0, turn[1] * r, turn[4] * r, turn[7] * r, 0,
                          turn[2] * len, turn[5] * len, turn[8] * len, 0, a[0], a[1], a[2], 1};
    glPushMatrix();
    glMultMatrixd(m);
    cylinder(full).draw();
    glPopMatrix();
}

// The dipole arrow: a shaft and a cone for its head, in a colour no element has.
constexpr double kArrowShaftRadius = 0.06;  // Å
constexpr double kArrowHeadRadius = 0.16;   // Å
constexpr double kArrowHeadLength = 0.4;    // Å, at most this share of a short arrow
constexpr double kArrowHeadShare = 0.4;
constexpr int kArrowSlices = 16;
const float kArrowColor[4] = {0.85f, 0.2f, 0.85f, 1.0f};

void drawArrow(const Vec3& tail, const Vec3& tip, bool full) {
    const Vec3 d = vec3math::sub(tip, tail);
    const double length = vec3math::norm(d);
    if (!(length > 0) || !std::isfinite(length)) return;
    const double head = std::min(kArrowHeadLength, kArrowHeadShare * length);
    const Vec3 axis = vec3math::scaled(d, 1 / length), neck = vec3math::sub(tip, vec3math::scaled(axis, head));
    glEnable(GL_LIGHTING);
    glColor4fv(kArrowColor);
    drawCylinder(tail, neck, kArrowShaftRadius, full);
    // The head: a cone from a ring around the neck to the tip, normals leaning towards the tip.
    const Vec3 helper = std::fabs(axis[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = vec3math::scaled(vec3math::cross(axis, helper), 1 / vec3math::norm(vec3math::cross(axis, helper)));
    const Vec3 v = vec3math::cross(axis, u);
    const double lean = kArrowHeadRadius / head;
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < kArrowSlices; ++k) {
        const double a0 = 2 * M_PI * k / kArrowSlices, a1 = 2 * M_PI * (k + 1) / kArrowSlices;
        const Vec3 r0 = vec3math::add(vec3math::scaled(u, std::cos(a0)), vec3math::scaled(v, std::sin(a0)));
        const Vec3 r1 = vec3math::add(vec3math::scaled(u, std::cos(a1)), vec3math::scaled(v, std::sin(a1)));
        const Vec3 n0 = vec3math::add(r0, vec3math::scaled(axis, lean)), n1 = vec3math::add(r1, vec3math::scaled(axis, lean));
        const Vec3 p0 = vec3math::add(neck, vec3math::scaled(r0, kArrowHeadRadius));
        const Vec3 p1 = vec3math::add(neck, vec3math::scaled(r1, kArrowHeadRadius));
        glNormal3dv(n0.data());
        glVertex3dv(p0.data());
        glNormal3dv(n1.data());
        glVertex3dv(p1.data());
        glNormal3dv(vec3math::add(n0, n1).data());
        glVertex3dv(tip.data());
        // The base, facing back along the shaft.
        const Vec3 back = vec3math::scaled(axis, -1);
        glNormal3dv(back.data());
        glVertex3dv(p1.data());
        glVertex3dv(p0.data());
        glVertex3dv(neck.data());
    }
    glEnd();
}

constexpr int kDashPieces = 9;  // an aromatic bond's dashed line: every second of nine pieces, the ends left out

// The view axis in model coordinates under the current model-view matrix (a rotation and a uniform scale).
Vec3 viewAxis() {
    double m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    const Vec3 z{m[2], m[6], m[10]};
    const double len = vec3math::norm(z);
    return len > 0 ? vec3math::scaled(z, 1 / len) : Vec3{0, 0, 1};
}

Vec3 midpoint(const Vec3& a, const Vec3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// Sizes of a style, Å: atom sphere radius (a share of the van der Waals radius, or fixed) and bond radius
// (0 draws lines).
struct Style {
    double vdwShare;
    double atomRadius;
    double bondRadius;
};
Style styleOf(uint64_t model) {
    switch (model) {
    case kModelWire: return {0, 0, 0};
    case kModelBallWire: return {0, 0.22, 0};
    case kModelTube:
    case kModelSchematic: return {0, 0.2, 0.2};
    case kModelSpaceFilling: return {1.0, 0, 0};
    default: return {0.25, 0, 0.1};  // ball and spoke
    }
}

double sphereRadius(const Style& style, const CCenter& a) {
    if (style.vdwShare == 0) return style.atomRadius;
    const ElementInfo* e = GetElement(a.GetNumber());
    return style.vdwShare * (e && e->vdwRadius > 0 ? e->vdwRadius : 1.5);
}

// Space filling draws an open valence as the hydrogen it stands for, a sphere at its end: a stub would lie
// inside its atom's sphere.
double valenceSphereRadius(const Style& style) {
    const ElementInfo* h = GetElement(1);
    return style.vdwShare * (h && h->vdwRadius > 0 ? h->vdwRadius : 1.2);
}

bool isShown(const CCenter* a, bool hydrogens) {
    return a && !a->IsDeleted() && (hydrogens || a->GetNumber() != 1);
}

std::array<float, 4> solidColor(uint32_t packed) {
    std::array<float, 4> c;
    UnpackColor(packed, c.data());
    return c;
}

// Where atoms and open-valence ends are drawn: where they are, moved by the shown vibration (only the
// vibrating molecule fills the maps).
struct DrawnPlaces {
    std::unordered_map<const CCenter*, Vec3> atoms;
    std::unordered_map<const CLink*, Vec3> ends;
    const Vec3& of(const CCenter* a) const {
        if (atoms.empty()) return a->GetPosition();
        const auto it = atoms.find(a);
        return it == atoms.end() ? a->GetPosition() : it->second;
    }
    const Vec3& endOf(const CLink* v) const {
        if (ends.empty()) return v->GetEnd();
        const auto it = ends.find(v);
        return it == ends.end() ? v->GetEnd() : it->second;
    }
};

// The shown bonds (none space-filling), each line of a bond in two halves in its atoms' colours under the bond's
// selection name; `imposters` collects drag frames' cylinders, null draws lines or meshes.
void drawBonds(const std::vector<std::unique_ptr<CLink>>& bonds, const DrawnPlaces& places, bool hydrogens, uint64_t model,
               const Style& style, bool lines, CImposters* imposters, bool full, COpenGLContext& gc) {
    if (style.vdwShare == 1.0) return;
    // Bond orders in the wire and ball styles; the lines of a multiple bond stand across the view axis.
    const bool orders = model == kModelWire || model == kModelBallWire || model == kModelBallSpoke;
    static std::vector<Vec3> ringSides;  // GUI thread only
    if (orders) AromaticRingSides(bonds, ringSides);
    const double spacing = std::max(0.2, 2.2 * style.bondRadius);  // Å between a multiple bond's lines
    const Vec3 view = viewAxis();
    auto stick = [&](const Vec3& p, const Vec3& q, double r, uint32_t colour) {
        setColor(colour);
        if (lines) {
            glBegin(GL_LINES);
            glVertex3dv(p.data());
            glVertex3dv(q.data());
            glEnd();
        } else if (imposters) {
            imposters->AddCylinder(p, q, r, solidColor(colour).data());
        } else {
            drawCylinder(p, q, r, full);
        }
    };
    for (size_t i = 0; i < bonds.size(); ++i) {
        const CLink* b = bonds[i].get();
        const CCenter *a = b->GetCenterA(), *c = b->GetB();
        if (b->IsDeleted() || !isShown(a, hydrogens) || !isShown(c, hydrogens)) continue;
        const Vec3 &pa = places.of(a), &pc = places.of(c);
        const uint32_t colourA = atomColor(*a), colourC = atomColor(*c);
        const std::vector<BondLine>& pieces = BondLinesOf(orders ? b->GetType() : kBondSingle);
        const Vec3 side = pieces.size() > 1 ? vec3math::scaled(BondSide(pa, pc, view, ringSides[i]), spacing)
                                            : Vec3{0, 0, 0};
        gc.PushNameAddress(b);
        for (const BondLine& line : pieces) {
            const Vec3 shift = vec3math::scaled(side, line.offset);
            const Vec3 p = vec3math::add(pa, shift), q = vec3math::add(pc, shift);
            const double r = style.bondRadius * line.radius;
            if (!line.dashed) {
                // Two halves in the colours of their atoms.
                const Vec3 m = midpoint(p, q);
                stick(p, m, r, colourA);
                stick(q, m, r, colourC);
                continue;
            }
            for (int k = 1; k < kDashPieces; k += 2) {
                const double t0 = double(k) / kDashPieces, t1 = double(k + 1) / kDashPieces;
                const Vec3 d = vec3math::sub(q, p);
                stick(vec3math::add(p, vec3math::scaled(d, t0)), vec3math::add(p, vec3math::scaled(d, t1)), r,
                      t0 + t1 < 1 ? colourA : colourC);
            }
        }
        gc.PopNameAddress();
    }
}

}  // namespace

size_t CMolecule::CountDrawnAtoms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if ((show_ & kModelMask) == kModelHide) return 0;
    const bool hydrogens = (show_ & kShowHydrogens) != 0;
    return static_cast<size_t>(
        std::count_if(atoms_.begin(), atoms_.end(), [&](const auto& a) { return isShown(a.get(), hydrogens); }));
}

void CMolecule::AddDrawnAtoms(CLabelLayout& layout, bool valenceEnds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t model = show_ & kModelMask;
    if (model == kModelHide) return;
    const bool hydrogens = (show_ & kShowHydrogens) != 0;
    const Style style = styleOf(model);
    double mv[16], pr[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    // The eye-space length of one model unit: the view's scale times the molecule's own.
    const double unit = std::sqrt(mv[0] * mv[0] + mv[1] * mv[1] + mv[2] * mv[2]) * scale_;
    const auto window = [&](const double e[3], double& wx, double& wy) {
        double c[4];
        for (int r = 0; r < 4; ++r) c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r];
        if (!(c[3] > 0)) return false;
        wx = vp[0] + (c[0] / c[3] + 1) * 0.5 * vp[2], wy = vp[1] + (c[1] / c[3] + 1) * 0.5 * vp[3];
        return true;
    };
    // The square of a point drawn `radius` Å around.
    const auto add = [&](const Vec3& p, double radius) {
        const double d[3] = {p[0] - center_[0], p[1] - center_[1], p[2] - center_[2]};
        double v[3], e[3];
        for (int i = 0; i < 3; ++i) v[i] = scale_ * (rot_[i] * d[0] + rot_[4 + i] * d[1] + rot_[8 + i] * d[2]) + trans_[i];
        for (int i = 0; i < 3; ++i) e[i] = mv[i] * v[0] + mv[4 + i] * v[1] + mv[8 + i] * v[2] + mv[12 + i];
        const double r = radius * unit;
        const double side[3] = {e[0] + r, e[1], e[2]};
        double cx, cy, sx, sy;
        if (!window(e, cx, cy) || !window(side, sx, sy)) return;
        const double px = std::fabs(sx - cx);
        CTextBox box;
        box.x0 = cx - px, box.x1 = cx + px, box.y0 = cy - px, box.y1 = cy + px;
        layout.AddAtom(box);
    };
    // Lines and wires still take a small disc: a label there would hide the atom's end.
    for (const auto& a : atoms_)
        if (isShown(a.get(), hydrogens)) add(a->GetPosition(), std::max(0.3, sphereRadius(style, *a)));
    if (!valenceEnds) return;
    for (const auto& v : valences_)
        if (!v->IsDeleted() && isShown(v->GetCenterA(), hydrogens))
            add(v->GetEnd(), style.vdwShare == 1.0 ? valenceSphereRadius(style) : 0.3);
}

void CMolecule::DrawScene(bool full, bool pick, bool active, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex_);
    COpenGLContext* gc = pGLC;
    if (!gc) return;
    const uint64_t model = show_ & kModelMask;
    const bool hydrogens = (show_ & kShowHydrogens) != 0;
    const bool labels = full && !pick && (show_ & kShowLabels) != 0;
    const Style style = styleOf(model);
    const bool measuring = state_ == kStateDistance || state_ == kStateAngle || state_ == kStateDihedral;
    auto shown = [&](const CCenter* a) { return isShown(a, hydrogens); };
    auto radius = [&](const CCenter& a) { return sphereRadius(style, a); };
    DrawnPlaces places;
    {
        std::vector<Vec3> atomShift, endShift;
        if (modeOffsetsUnlocked(atomShift, endShift)) {
            for (size_t i = 0; i < atoms_.size(); ++i)
                places.atoms[atoms_[i].get()] = vec3math::add(atoms_[i]->GetPosition(), atomShift[i]);
            for (size_t i = 0; i < valences_.size(); ++i)
                places.ends[valences_[i].get()] = vec3math::add(valences_[i]->GetEnd(), endShift[i]);
        }
    }

    // Drag frames draw spheres and cylinders as imposters, collected here and drawn in two calls after the atoms.
    static CImposters imposters;  // GUI thread only
    const bool quads = !full && !pick && CImposters::Ready();

    gc->PushNameAddress(this);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(trans_[0], trans_[1], trans_[2]);
    glMultMatrixd(rot_);
    glScaled(scale_, scale_, scale_);
    glTranslated(-center_[0], -center_[1], -center_[2]);
    glPushAttrib(GL_ENABLE_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT);

    if (model != kModelHide) {
        // Bonds: two halves in the colours of their atoms.
        const bool lines = style.bondRadius == 0 && style.vdwShare != 1.0;
        if (lines) {
            glDisable(GL_LIGHTING);
            glLineWidth(2.0f);
        } else {
            glEnable(GL_LIGHTING);
        }
        drawBonds(bonds_, places, hydrogens, model, style, lines, quads ? &imposters : nullptr, full, *gc);
        // Open valences: a stub from the atom to where its hydrogen would sit.
        for (const auto& v : valences_) {
            const CCenter* a = v->GetCenterA();
            if (v->IsDeleted() || !shown(a)) continue;
            gc->PushNameAddress(v.get());
            setColor(colorPrefs[9].GetColor());
            if (style.vdwShare == 1.0) {
                if (quads)
                    imposters.AddSphere(places.endOf(v.get()), valenceSphereRadius(style),
                                        solidColor(colorPrefs[9].GetColor()).data());
                else
                    drawSphere(places.endOf(v.get()), valenceSphereRadius(style), full);
            } else if (lines) {
                glDisable(GL_LIGHTING);
                glLineWidth(2.0f);
                glBegin(GL_LINES);
                glVertex3dv(places.of(a).data());
                glVertex3dv(places.endOf(v.get()).data());
                glEnd();
            } else if (quads) {
                imposters.AddCylinder(places.of(a), places.endOf(v.get()), std::max(0.05, style.bondRadius * 0.6),
                                      solidColor(colorPrefs[9].GetColor()).data());
            } else {
                drawCylinder(places.of(a), places.endOf(v.get()), std::max(0.05, style.bondRadius * 0.6), full);
            }
            gc->PopNameAddress();
        }
        // Atoms. Wire draws a cross at an atom without bonds; the bonded ones are listed in a buffer kept
        // between frames (GUI thread only).
        static std::vector<const CCenter*> bonded;
        bonded.clear();
        if (style.vdwShare == 0 && style.atomRadius == 0) {
            for (const auto& b : bonds_)
                if (!b->IsDeleted()) bonded.insert(bonded.end(), {b->GetCenterA(), b->GetB()});
            std::sort(bonded.begin(), bonded.end());
        }
        glEnable(GL_LIGHTING);
        // A closed sphere's far side is hidden by its near side: not drawing it halves the rasteriser's work.
        if (!pick) glEnable(GL_CULL_FACE);
        for (const auto& a : atoms_) {
            if (!shown(a.get())) continue;
            gc->PushNameAddress(a.get());
            setColor(atomColor(*a));
            if (style.vdwShare == 0 && style.atomRadius == 0) {
                // Wire: the atom is where its bonds meet; the selection pass sees it as a point.
                if (pick) {
                    glPointSize(6.0f);
                    glBegin(GL_POINTS);
                    glVertex3dv(places.of(a.get()).data());
                    glEnd();
                }
                // An atom without bonds would vanish; a small cross keeps it visible.
                if (!std::binary_search(bonded.begin(), bonded.end(), a.get())) {
                    glDisable(GL_LIGHTING);
                    const Vec3& p = places.of(a.get());
                    glBegin(GL_LINES);
                    for (int k = 0; k < 3; ++k) {
                        Vec3 lo = p, hi = p;
                        lo[k] -= 0.2, hi[k] += 0.2;
                        glVertex3dv(lo.data());
                        glVertex3dv(hi.data());
                    }
                    glEnd();
                    glEnable(GL_LIGHTING);
                }
            } else if (quads) {
                imposters.AddSphere(places.of(a.get()), radius(*a), solidColor(atomColor(*a)).data());
            } else {
                drawSphere(places.of(a.get()), radius(*a), full);
            }
            gc->PopNameAddress();
        }
        glDisable(GL_CULL_FACE);
        imposters.Draw();
        // Picks of the active molecule, and the atoms of a measurement under way (drawn with the flag off,
        // outside the view states): a wire shell around each picked atom.
        if ((active || measuring) && !pick) {
            glDisable(GL_LIGHTING);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            setColor(colorPrefs[0].GetColor());
            for (const CEntity* e : picks_) {
                auto it = std::find_if(atoms_.begin(), atoms_.end(), [&](const auto& p) { return p.get() == e; });
                if (it == atoms_.end() || !shown(it->get())) continue;
                drawSphere(places.of(it->get()), std::max(0.3, radius(**it) + 0.08), false);
            }
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        // Make Bond's held open valence, waiting for the second pick: a wire shell round its end, in the
        // colour of the picks.
        if (state_ == kStateBond && !pick) {
            glDisable(GL_LIGHTING);
            setColor(colorPrefs[0].GetColor());
            for (const CEntity* e : picks_) {
                auto it = std::find_if(valences_.begin(), valences_.end(), [&](const auto& p) { return p.get() == e; });
                if (it == valences_.end() || !shown((*it)->GetCenterA())) continue;
                const CLink* v = it->get();
                glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
                drawSphere(places.endOf(v), std::max(0.3, style.vdwShare == 1.0 ? valenceSphereRadius(style) + 0.08 : 0.3), false);
                glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            }
        }
        if (labels) {
            if (LabelsShowChirality(show_)) updateChiralityUnlocked();  // hashes the geometry; ranks only after a change
            setColor(colorPrefs[13].GetColor());
            for (size_t i = 0; i < atoms_.size(); ++i) {
                const CCenter& a = *atoms_[i];
                if (!shown(&a)) continue;
                const Vec3& p = places.of(&a);
                gc->DrawCenteredString(p[0], p[1], p[2], atomLabelUnlocked(i));
            }
        }
    }
    Vec3 tail, tip;
    if (!pick && (show_ & kShowDipole) && dipoleArrowUnlocked(tail, tip)) drawArrow(tail, tip, full);
    // Surfaces last: transparent ones blend over the atoms. The orbital plot and the potential map belong to
    // their views: elsewhere (building, the properties, a measurement) they would hide the atoms.
    graphics_.Draw(pick, viewSurface());

    glPopAttrib();
    glPopMatrix();
    gc->PopNameAddress();
}
