// The drawing context: lights, selection names and label text drawn from QPainter images.
#define GL_GLEXT_PROTOTYPES 1
#include "core/gl/gl_context.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "core/base/prefs.h"

// Sets up light and material, hands out the integer names that OpenGL's selection mode needs, and
// draws labels as images copied into the framebuffer. Scene code brackets an object with
// PushNameAddress and PopNameAddress, and AddressOfName later turns a hit's number back into the
// pointer. The string calls funnel into drawText, which takes the picture from the Glyphs cache
// and its shift from textPlace. TextBoxAt uses the same textPlace, so the box reserved for a label
// matches its pixels. Projection and text rely on the matrices, viewport and colour current at the
// call, so these must be set first.
COpenGLContext* pGLC = nullptr;

namespace {
// Beyond this many names the table is emptied at the next push outside a selection pass.
constexpr size_t kMaxNames = size_t(1) << 20;

// The initial GL_RENDER makes a query that writes nothing count as ordinary drawing.
bool inSelection() {
    GLint mode = GL_RENDER;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    return mode == GL_SELECT;
}
}  // namespace

// The cache key holds no font, so whoever changes the font must also empty the images, as
// SetGLFont does.
struct COpenGLContext::Glyphs {
    QFont font;
    // Text images by text and colour, RGBA rows bottom-up, ready for glDrawPixels.
    std::map<std::tuple<std::string, uint32_t, bool>, QImage> images;

    // The returned reference points into the map. It survives later insertions but not a clear, so
    // use it before asking for another image.
    const QImage& image(const std::string& text, uint32_t rgba, bool vertical) {
        auto key = std::make_tuple(text, rgba, vertical);
        auto it = images.find(key);
        if (it != images.end()) return it->second;
        // The whole cache is dropped rather than its oldest entry. The test comes before the
        // insertion, so at most 4097 images are held.
        if (images.size() > 4096) images.clear();
        QFontMetrics fm(font);
        const QString s = QString::fromStdString(text);
        // A one-pixel dark outline keeps light text readable over light atoms.
        const int w = std::max(1, fm.horizontalAdvance(s)) + 2, h = std::max(1, fm.height()) + 2;
        QImage img(w, h, QImage::Format_RGBA8888);
        img.fill(Qt::transparent);
        {
            // The inner scope ends the painter before img is rotated and replaced, since a painter
            // must not outlive the image it paints on.
            QPainter p(&img);
            p.setFont(font);
            // Shifts bind tighter than &, so this is the top byte, the alpha: the outline fades
            // together with its text.
            p.setPen(QColor(0, 0, 0, rgba >> 24 & 0xFF));
            // Eight black copies, each one pixel off, form the outline. The coloured text must
            // come after them or they would cover it.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) p.drawText(1 + dx, 1 + fm.ascent() + dy, s);
            p.setPen(QColor(rgba & 0xFF, rgba >> 8 & 0xFF, rgba >> 16 & 0xFF, rgba >> 24 & 0xFF));
            p.drawText(1, 1 + fm.ascent(), s);
        }
        // A quarter turn anticlockwise makes the text read upwards and swaps width and height,
        // which textPlace mirrors. It has to precede the row flip below, or the text would turn
        // the other way.
        if (vertical) img = img.transformed(QTransform().rotate(-90));
        return images[key] = img.mirrored(false, true);
    }
};

// Reads the clear colour back from OpenGL, clamps it and rounds to bytes: 0.5 gives 127.5 + 0.5,
// so 128.
uint32_t ViewBackgroundColor() {
    GLfloat c[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, c);
    const auto byte = [](GLfloat v) { return unsigned(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    return PackColor(byte(c[0]), byte(c[1]), byte(c[2]));
}

COpenGLContext::COpenGLContext() = default;
// The global is reset only if it still points here, so destroying one context leaves another's
// registration alone.
COpenGLContext::~COpenGLContext() {
    if (pGLC == this) pGLC = nullptr;
}

void COpenGLContext::Init() {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    // Drawing scales the model-view matrix by radius and molecule scale, which also changes the
    // length of normals. Without this the shading would vary with size.
    glEnable(GL_NORMALIZE);
    glEnable(GL_MULTISAMPLE);
    const GLfloat ambient[] = {0.25f, 0.25f, 0.25f, 1}, diffuse[] = {0.8f, 0.8f, 0.8f, 1};
    // The position's last component is 0, which makes the light directional: only its direction
    // counts.
    const GLfloat specular[] = {0.6f, 0.6f, 0.6f, 1}, position[] = {-0.4f, 0.6f, 1.0f, 0};  // from upper left
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();  // the light stays fixed to the eye
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glPopMatrix();
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    // From here glColor sets the ambient and diffuse material, so lit meshes need no glMaterial
    // call per atom. Specular stays at the fixed value below.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    const GLfloat shine[] = {0.5f, 0.5f, 0.5f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, shine);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40.0f);
    // Only the blend function is chosen here; blending itself is switched on where it is needed,
    // as in drawText.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void COpenGLContext::InitFonts() {
    if (!glyphs_) glyphs_ = std::make_unique<Glyphs>();
    UpdateFont();
}

// Does nothing until the glyph store exists; InitFonts creates it and then calls this. A
// preference that does not parse falls back to a 10 point font.
void COpenGLContext::UpdateFont() {
    if (!glyphs_) return;
    QFont font;
    if (!font.fromString(QString::fromStdString(miscPrefs.LabelFont.GetValue()))) font = QFont("Sans Serif", 10);
    SetGLFont(font);
}

// Names start at 1, the index in addresses_ plus one, and an address seen before keeps its name.
// Null, or a push outside a selection pass, gets 0. A name is pushed in either mode, so callers
// can pair push and pop without asking which pass is running.
void COpenGLContext::PushNameAddress(const void* address) {
    uint32_t name = 0;
    if (inSelection()) {
        if (address) {
            auto it = names_.find(address);
            if (it != names_.end()) {
                name = it->second;
            } else {
                addresses_.push_back(address);
                name = static_cast<uint32_t>(addresses_.size());
                names_.emplace(address, name);
            }
        }
    } else if (addresses_.size() > kMaxNames) {
        // Never done during a selection pass, whose hits still need the table. Both containers go
        // together, because names_ stores positions in addresses_; numbers kept from earlier
        // passes lose their meaning.
        addresses_.clear();
        names_.clear();
    }
    glPushName(name);
}

void COpenGLContext::PopNameAddress() { glPopName(); }

// Name 0 and numbers beyond the table give null, so a hit on an unnamed object needs no special
// case.
const void* COpenGLContext::AddressOfName(uint32_t name) const {
    return name >= 1 && name <= addresses_.size() ? addresses_[name - 1] : nullptr;
}

void COpenGLContext::SetGLFont(const QFont& font) {
    if (!glyphs_) glyphs_ = std::make_unique<Glyphs>();
    glyphs_->font = font;
    glyphs_->images.clear();
}

int COpenGLContext::WidthGLString(const std::string& text) {
    return glyphs_ ? QFontMetrics(glyphs_->font).horizontalAdvance(QString::fromStdString(text)) : 0;
}
int COpenGLContext::HeightGLString(const std::string&) { return glyphs_ ? QFontMetrics(glyphs_->font).height() : 0; }
int COpenGLContext::DropGLString(const std::string&) { return glyphs_ ? QFontMetrics(glyphs_->font).descent() : 0; }
// The offset, in pixels, stays in force for later calls until set again. DrawString and
// DrawGLStringOffset ignore it.
void COpenGLContext::OffsetGLString(int dx, int dy) { offsetX_ = dx, offsetY_ = dy; }

// Here x and y are window pixels, not model coordinates, and the stored offset is not applied.
void COpenGLContext::DrawString(int x, int y, const std::string& text) {
    drawText(x, y, 0, true, kAlignLeft, kAlignBaseline, false, text, 0, 0);
}
void COpenGLContext::DrawGLString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignLeft, kAlignBaseline, false, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawVerticalString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignLeft, kAlignBaseline, true, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawGLStringOffset(double x, double y, double z, int dx, int dy, const std::string& text) {
    drawText(x, y, z, false, kAlignLeft, kAlignBaseline, false, text, dx, dy);
}
void COpenGLContext::DrawCenteredString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignCenter, kAlignVCenter, false, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawCenteredUnderString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignCenter, kAlignUnder, false, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawLeftVCenteredString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignLeft, kAlignVCenter, false, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawRightVCenteredString(double x, double y, double z, const std::string& text) {
    drawText(x, y, z, false, kAlignRight, kAlignVCenter, false, text, offsetX_, offsetY_);
}
void COpenGLContext::DrawCenteredStringMultiline(double x, double y, double z, const std::string& text) {
    const int lineHeight = HeightGLString(text);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    // Positive dy is up. Three lines of height 12 start at 2 * 12 / 2 = 12 and are drawn at 12, 0
    // and -12.
    int dy = static_cast<int>(lines - 1) * lineHeight / 2;  // the block is centred on the point
    size_t start = 0;
    // With <= a text ending in a newline still gets its last, empty line. drawText skips empty
    // lines, but dy moves on, so blank lines keep their height.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        drawText(x, y, z, false, kAlignCenter, kAlignVCenter, false, text.substr(start, end - start), offsetX_,
                 offsetY_ + dy);
        dy -= lineHeight;
        start = end + 1;
    }
}

// Finds the image size and the shift in pixels, y up, from the anchor to the image's lower left
// corner. It dereferences glyphs_, so callers must have created the fonts.
void COpenGLContext::textPlace(int align, int valign, bool vertical, const std::string& text, int dx, int dy,
                               int& w, int& h, int& ox, int& oy) {
    const QFontMetrics fm(glyphs_->font);
    // The image's size as Glyphs::image makes it: the text and its one-pixel outline.
    const int across = std::max(1, fm.horizontalAdvance(QString::fromStdString(text))) + 2;
    const int up = std::max(1, fm.height()) + 2;
    w = vertical ? up : across, h = vertical ? across : up;
    const int wide = vertical ? h : w;
    ox = dx, oy = dy;
    if (align == kAlignCenter) ox -= wide / 2;
    if (align == kAlignRight) ox -= wide;
    // With ascent 12, descent 4 and height 16, this gives -4 and the descent step below makes it
    // -9. The image is 18 high, so it spans -9 to 9 around the anchor.
    if (valign == kAlignVCenter) oy -= (fm.ascent() - fm.descent()) / 2;
    if (valign == kAlignTop) oy -= fm.ascent();
    if (valign == kAlignUnder) oy -= fm.height();
    oy -= fm.descent() + 1;  // the image's bottom row is the descent (and the outline) below the baseline
    ox -= 1;
    if (vertical) ox -= w / 2;
}

// Text is an image drawn at the raster position: the current colour, over the scene (no depth test).
void COpenGLContext::drawText(double x, double y, double z, bool window, int align, int valign, bool vertical,
                              const std::string& text, int dx, int dy) {
    if (text.empty()) return;
    if (!glyphs_) InitFonts();
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    // glDrawPixels ignores the current colour, so the colour is painted into the image and is part
    // of its cache key.
    const uint32_t rgba = PackColor(unsigned(c[0] * 255 + 0.5f), unsigned(c[1] * 255 + 0.5f),
                                    unsigned(c[2] * 255 + 0.5f), unsigned(c[3] * 255 + 0.5f));
    const QImage& img = glyphs_->image(text, rgba, vertical);
    int w = 0, h = 0, ox = 0, oy = 0;
    textPlace(align, valign, vertical, text, dx, dy, w, h, ox, oy);

    // GL_CURRENT_BIT also covers the raster position, so the caller gets back both its colour and
    // its raster position.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    if (window) glWindowPos2i(static_cast<GLint>(x), static_cast<GLint>(y));
    else glRasterPos3d(x, y, z);
    // An empty bitmap moves the raster position without a clipping test. A label whose corner
    // falls outside the window is therefore still drawn in part, where glRasterPos at that corner
    // would be invalid.
    glBitmap(0, 0, 0, 0, static_cast<GLfloat>(ox), static_cast<GLfloat>(oy), nullptr);
    // In selection mode setting the raster position can already record a hit, so no pixels are
    // needed.
    if (!inSelection()) glDrawPixels(img.width(), img.height(), GL_RGBA, GL_UNSIGNED_BYTE, img.constBits());
    glPopAttrib();
}

// Measures without drawing. It fails for empty text or an anchor outside the clip volume, and then
// leaves box untouched.
bool COpenGLContext::TextBoxAt(double x, double y, double z, int align, int valign, bool vertical,
                               const std::string& text, int dx, int dy, CTextBox& box) {
    if (text.empty()) return false;
    if (!glyphs_) InitFonts();
    double rx = 0, ry = 0;
    if (!CWindowProjection().At(x, y, z, rx, ry)) return false;
    int w = 0, h = 0, ox = 0, oy = 0;
    textPlace(align, valign, vertical, text, dx, dy, w, h, ox, oy);
    box.x0 = rx + ox, box.y0 = ry + oy, box.x1 = box.x0 + w, box.y1 = box.y0 + h;
    box.text = text;
    return true;
}

// Labels are served in call order: one that overlaps an earlier label is dropped, not moved, so
// the important ones must be drawn first.
bool COpenGLContext::DrawLaidOutString(double x, double y, double z, int align, int valign, bool vertical,
                                       const std::string& text, int dx, int dy, int role, bool avoidAtoms) {
    CTextBox box;
    if (!TextBoxAt(x, y, z, align, valign, vertical, text, dx, dy, box)) return false;
    box.role = role;
    if (!m_Labels.IsFree(box, avoidAtoms)) return false;
    drawText(x, y, z, false, align, valign, vertical, text, dx, dy);
    // A selection pass shows nothing, so it reserves no space.
    if (!inSelection()) m_Labels.Take(box);
    return true;
}

// Projects the model points (0, 0, 0) and (1, 0, 0) and returns the first one's window position
// and their distance in pixels. The outputs may have been written even when it returns false.
bool COpenGLContext::PlanePixels(double& ox, double& oy, double& perUnit) const {
    double mv[16], pr[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    if (vp[2] <= 0 || vp[3] <= 0) return false;
    const auto project = [&](double x, double& wx, double& wy) {
        double e[4], c[4];
        // With y and z zero, only the matrix's first column and its translation contribute.
        for (int r = 0; r < 4; ++r) e[r] = mv[r] * x + mv[12 + r];
        for (int r = 0; r < 4; ++r) c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
        if (!(c[3] > 0)) return false;
        wx = vp[0] + (c[0] / c[3] + 1) * 0.5 * vp[2], wy = vp[1] + (c[1] / c[3] + 1) * 0.5 * vp[3];
        return true;
    };
    double ux = 0, uy = 0;
    if (!project(0, ox, oy) || !project(1, ux, uy)) return false;
    perUnit = std::hypot(ux - ox, uy - oy);
    // The distance is zero when the x axis points straight along the view; such a scale is refused
    // so that callers can divide by it.
    return perUnit > 0 && std::isfinite(perUnit);
}

// Labels already drawn block in either case; atoms and lines do so only with avoidDrawing.
bool CLabelLayout::IsFree(const CTextBox& b, bool avoidDrawing) const {
    for (const CTextBox& d : drawn_)
        if (d.Overlaps(b)) return false;
    if (!avoidDrawing) return true;
    for (const CTextBox& a : atoms_)
        if (a.Overlaps(b)) return false;
    for (const Line& l : lines_)
        if (LineMeetsBox(l, b)) return false;
    return true;
}

bool LineMeetsBox(const CLabelLayout::Line& l, const CTextBox& b) {
    // The line's part inside each slab of the box (Liang and Barsky's clipping).
    double t0 = 0, t1 = 1;
    const double d[2] = {l.x1 - l.x0, l.y1 - l.y0}, from[2] = {l.x0, l.y0};
    const double lo[2] = {b.x0, b.y0}, hi[2] = {b.x1, b.y1};
    for (int k = 0; k < 2; ++k) {
        // A line parallel to this slab would divide by zero, so its fixed coordinate is tested
        // instead. This also handles a line of zero length.
        if (d[k] == 0) {
            if (from[k] < lo[k] || from[k] > hi[k]) return false;
            continue;
        }
        double a = (lo[k] - from[k]) / d[k], c = (hi[k] - from[k]) / d[k];
        // A line running towards smaller coordinates reaches the high side first, so entry and
        // exit are swapped.
        if (a > c) std::swap(a, c);
        t0 = std::max(t0, a), t1 = std::min(t1, c);
        if (t0 > t1) return false;
    }
    return true;
}

// Takes a snapshot, so one object can project many points without further queries; after a matrix
// or viewport change a new one is needed.
CWindowProjection::CWindowProjection() {
    glGetDoublev(GL_MODELVIEW_MATRIX, mv_);
    glGetDoublev(GL_PROJECTION_MATRIX, pr_);
    glGetIntegerv(GL_VIEWPORT, vp_);
}

bool CWindowProjection::At(double x, double y, double z, double& wx, double& wy) const {
    const double p[4] = {x, y, z, 1};
    double eye[4], clip[4];
    // OpenGL matrices are column-major, so row r is read at r, 4 + r, 8 + r and 12 + r.
    for (int r = 0; r < 4; ++r) eye[r] = mv_[r] * p[0] + mv_[4 + r] * p[1] + mv_[8 + r] * p[2] + mv_[12 + r] * p[3];
    for (int r = 0; r < 4; ++r)
        clip[r] = pr_[r] * eye[0] + pr_[4 + r] * eye[1] + pr_[8 + r] * eye[2] + pr_[12 + r] * eye[3];
    const double wc = clip[3];
    // The raster position of a point outside the clip volume is invalid: glRasterPos draws nothing there.
    if (!(wc > 0) || std::fabs(clip[0]) > wc || std::fabs(clip[1]) > wc || std::fabs(clip[2]) > wc) return false;
    // Maps -1 to 1 onto the viewport: a ratio of 0.5 in a viewport 800 wide starting at 0 gives
    // 1.5 * 0.5 * 800 = 600.
    wx = vp_[0] + (clip[0] / wc + 1) * 0.5 * vp_[2], wy = vp_[1] + (clip[1] / wc + 1) * 0.5 * vp_[3];
    return true;
}
