// The drawing context: lights, selection names and label text drawn from QPainter images.
#define GL_GLEXT_PROTOTYPES 1
#include "core/gl/gl_context.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <map>
#include <tuple>

#include "core/prefs.h"

COpenGLContext* pGLC = nullptr;

namespace {
// Beyond this many names the table is emptied at the next push outside a selection pass.
constexpr size_t kMaxNames = size_t(1) << 20;

bool inSelection() {
    GLint mode = GL_RENDER;
    glGetIntegerv(GL_RENDER_MODE, &mode);
    return mode == GL_SELECT;
}
}  // namespace

struct COpenGLContext::Glyphs {
    QFont font;
    // Text images by text and colour, RGBA rows bottom-up, ready for glDrawPixels.
    std::map<std::tuple<std::string, uint32_t, bool>, QImage> images;

    const QImage& image(const std::string& text, uint32_t rgba, bool vertical) {
        auto key = std::make_tuple(text, rgba, vertical);
        auto it = images.find(key);
        if (it != images.end()) return it->second;
        if (images.size() > 4096) images.clear();
        QFontMetrics fm(font);
        const QString s = QString::fromStdString(text);
        // A one-pixel dark outline keeps light text readable over light atoms.
        const int w = std::max(1, fm.horizontalAdvance(s)) + 2, h = std::max(1, fm.height()) + 2;
        QImage img(w, h, QImage::Format_RGBA8888);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setFont(font);
            p.setPen(QColor(0, 0, 0, rgba >> 24 & 0xFF));
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx || dy) p.drawText(1 + dx, 1 + fm.ascent() + dy, s);
            p.setPen(QColor(rgba & 0xFF, rgba >> 8 & 0xFF, rgba >> 16 & 0xFF, rgba >> 24 & 0xFF));
            p.drawText(1, 1 + fm.ascent(), s);
        }
        if (vertical) img = img.transformed(QTransform().rotate(-90));
        return images[key] = img.mirrored(false, true);
    }
};

COpenGLContext::COpenGLContext() = default;
COpenGLContext::~COpenGLContext() {
    if (pGLC == this) pGLC = nullptr;
}

void COpenGLContext::Init() {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_NORMALIZE);
    glEnable(GL_MULTISAMPLE);
    const GLfloat ambient[] = {0.25f, 0.25f, 0.25f, 1}, diffuse[] = {0.8f, 0.8f, 0.8f, 1};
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
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    const GLfloat shine[] = {0.5f, 0.5f, 0.5f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, shine);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void COpenGLContext::InitFonts() {
    if (!glyphs_) glyphs_ = std::make_unique<Glyphs>();
    UpdateFont();
}

void COpenGLContext::UpdateFont() {
    if (!glyphs_) return;
    QFont font;
    if (!font.fromString(QString::fromStdString(miscPrefs.LabelFont.GetValue()))) font = QFont("Sans Serif", 10);
    SetGLFont(font);
}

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
        addresses_.clear();
        names_.clear();
    }
    glPushName(name);
}

void COpenGLContext::PopNameAddress() { glPopName(); }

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
void COpenGLContext::OffsetGLString(int dx, int dy) { offsetX_ = dx, offsetY_ = dy; }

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
    int dy = static_cast<int>(lines - 1) * lineHeight / 2;  // the block is centred on the point
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        drawText(x, y, z, false, kAlignCenter, kAlignVCenter, false, text.substr(start, end - start), offsetX_,
                 offsetY_ + dy);
        dy -= lineHeight;
        start = end + 1;
    }
}

// Text is an image drawn at the raster position: the current colour, over the scene (no depth test).
void COpenGLContext::drawText(double x, double y, double z, bool window, int align, int valign, bool vertical,
                              const std::string& text, int dx, int dy) {
    if (text.empty()) return;
    if (!glyphs_) InitFonts();
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    const uint32_t rgba = PackColor(unsigned(c[0] * 255 + 0.5f), unsigned(c[1] * 255 + 0.5f),
                                    unsigned(c[2] * 255 + 0.5f), unsigned(c[3] * 255 + 0.5f));
    const QImage& img = glyphs_->image(text, rgba, vertical);
    const int w = vertical ? img.height() : img.width();
    const QFontMetrics fm(glyphs_->font);
    int ox = dx, oy = dy;
    if (align == kAlignCenter) ox -= w / 2;
    if (align == kAlignRight) ox -= w;
    if (valign == kAlignVCenter) oy -= (fm.ascent() - fm.descent()) / 2;
    if (valign == kAlignTop) oy -= fm.ascent();
    if (valign == kAlignUnder) oy -= fm.height();
    oy -= fm.descent() + 1;  // the image's bottom row is the descent (and the outline) below the baseline
    ox -= 1;
    if (vertical) ox -= img.width() / 2;

    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    if (window) glWindowPos2i(static_cast<GLint>(x), static_cast<GLint>(y));
    else glRasterPos3d(x, y, z);
    glBitmap(0, 0, 0, 0, static_cast<GLfloat>(ox), static_cast<GLfloat>(oy), nullptr);
    if (!inSelection()) glDrawPixels(img.width(), img.height(), GL_RGBA, GL_UNSIGNED_BYTE, img.constBits());
    glPopAttrib();
}
