// The drawing context of a GL view: lights, label text, the projection the view set up, and the table that
// maps pointers to 32-bit OpenGL selection names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QFont;

// Text placement of the text calls.
enum TextAlign : int { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };
enum TextVAlign : int { kAlignBaseline = 0, kAlignVCenter = 1, kAlignTop = 2, kAlignUnder = 3 };

// A text's box in window pixels (x right, y up), the text and what it is on a chart.
enum TextRole : int { kTextOther = 0, kTextTick = 1, kTextTitle = 2, kTextPoint = 3 };
struct CTextBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string text;
    int role = kTextOther;
    bool Overlaps(const CTextBox& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The chart text of one frame: the squares the drawn atoms take, the charts' drawn lines and the texts drawn so
// far. A text that would fall on one drawn before is left out, and a point's label also where it would cover an
// atom or cross a curve's line.
class CLabelLayout {
public:
    struct Line {
        double x0, y0, x1, y1;  // window pixels
    };
    void Clear() { atoms_.clear(), drawn_.clear(), lines_.clear(); }
    void AddAtom(const CTextBox& b) { atoms_.push_back(b); }
    void AddLine(const Line& l) { lines_.push_back(l); }
    bool IsFree(const CTextBox& b, bool avoidDrawing) const;
    void Take(const CTextBox& b) { drawn_.push_back(b); }
    const std::vector<CTextBox>& Atoms() const { return atoms_; }
    const std::vector<CTextBox>& Drawn() const { return drawn_; }
    const std::vector<Line>& Lines() const { return lines_; }

private:
    std::vector<CTextBox> atoms_, drawn_;
    std::vector<Line> lines_;
};

// Whether a line crosses or lies in a box (both in window pixels).
bool LineMeetsBox(const CLabelLayout::Line& l, const CTextBox& b);

// The current context's matrices and viewport, read once, taking model-space points to window pixels.
class CWindowProjection {
public:
    CWindowProjection();
    // False for a point outside the clip volume (nothing drawn there).
    bool At(double x, double y, double z, double& wx, double& wy) const;

private:
    double mv_[16], pr_[16];
    int vp_[4];
};

class COpenGLContext {
public:
    COpenGLContext();
    virtual ~COpenGLContext();
    COpenGLContext(const COpenGLContext&) = delete;
    COpenGLContext& operator=(const COpenGLContext&) = delete;

    // Lights, materials and depth test of the current OpenGL context.
    void Init();
    // The label font from the preferences; needs a QGuiApplication. Glyphs are drawn with QPainter.
    void InitFonts();
    void UpdateFont();

    // Selection names. During a selection pass each new pointer gets the next id; outside a pass 0 is pushed.
    void PushNameAddress(const void* address);
    void PopNameAddress();
    // The pointer behind a name, null for 0 or a name not in the table.
    const void* AddressOfName(uint32_t name) const;
    size_t NameTableSize() const { return addresses_.size(); }

    // Text at a model-space point (the current matrices place it) or at window pixels (x right, y up).
    virtual void SetGLFont(const QFont& font);
    virtual int WidthGLString(const std::string& text);   // pixels
    virtual int HeightGLString(const std::string& text);  // pixels, one line
    virtual int DropGLString(const std::string& text);    // pixels below the baseline
    virtual void OffsetGLString(int dx, int dy);          // pixel offset added to the next model-space text
    virtual void DrawString(int x, int y, const std::string& text);
    virtual void DrawGLString(double x, double y, double z, const std::string& text);
    virtual void DrawVerticalString(double x, double y, double z, const std::string& text);
    virtual void DrawGLStringOffset(double x, double y, double z, int dx, int dy, const std::string& text);
    virtual void DrawCenteredString(double x, double y, double z, const std::string& text);
    virtual void DrawCenteredUnderString(double x, double y, double z, const std::string& text);
    virtual void DrawLeftVCenteredString(double x, double y, double z, const std::string& text);
    virtual void DrawRightVCenteredString(double x, double y, double z, const std::string& text);
    virtual void DrawCenteredStringMultiline(double x, double y, double z, const std::string& text);
    // Where a model-space text of that alignment and pixel offset would be drawn; false when its point is
    // outside the view (nothing would be drawn).
    bool TextBoxAt(double x, double y, double z, int align, int valign, bool vertical, const std::string& text,
                   int dx, int dy, CTextBox& box);
    // The text drawn only where the frame's layout (`m_Labels`) is free, and then recorded there; true when
    // drawn. `avoidAtoms` keeps it off the drawn atoms and the charts' lines as well.
    bool DrawLaidOutString(double x, double y, double z, int align, int valign, bool vertical,
                           const std::string& text, int dx, int dy, int role, bool avoidAtoms);
    // Window pixels of the current modelview's origin and the pixels one unit of its plane z = 0 spans (a
    // plane at one depth maps linearly onto the window in either projection); false when out of view.
    bool PlanePixels(double& ox, double& oy, double& perUnit) const;
    // Chart text of the frame being drawn: the view clears it and adds the drawn atoms before the charts.
    CLabelLayout m_Labels;

    // Written by the view after it sets up its projection.
    double m_ProjectionMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double m_dScale = 1.0;
    double m_dAspect = 1.0;
    bool m_bPick = false;                 // the projection is a selection pass's
    int m_PickRegion[4] = {0, 0, 0, 0};   // x, y (window pixels from the top), width, height of that pass
    // Both projections as the view worked them out, whichever it used: left, right, bottom, top, near, far.
    double m_Ortho[6] = {-1, 1, -1, 1, -1, 1};
    double m_Frustum[6] = {-1, 1, -1, 1, 1, 2};  // without the stereo eye's offset
    double m_dFovy = 25.0;                // degrees
    double m_dEyeOffset = 0.0;            // the stereo eye's shift of the frustum at the near plane

    // The material table: every colour of `colorPrefs` unpacked (r, g, b, a in 0 to 1), rebuilt after a
    // colour changes. GetMaterial is null for an entry outside the table.
    void LoadMaterialLUT();
    const float* GetMaterial(size_t entry) const;
    size_t MaterialLoads() const { return materialLoads_; }

    static const uint16_t s_DashedLine = 0x0F0F;  // line stipple patterns
    static const uint16_t s_SolidLine = 0xFFFF;

private:
    struct Glyphs;
    void drawText(double x, double y, double z, bool window, int align, int valign, bool vertical,
                  const std::string& text, int dx, int dy);
    // The image's size and its lower left corner's offset from the raster position, in pixels.
    void textPlace(int align, int valign, bool vertical, const std::string& text, int dx, int dy, int& w, int& h,
                   int& ox, int& oy);

    std::vector<const void*> addresses_;  // name - 1 -> pointer
    std::unordered_map<const void*, uint32_t> names_;
    std::unique_ptr<Glyphs> glyphs_;
    int offsetX_ = 0, offsetY_ = 0;
    std::vector<float> materials_;  // four per colour entry
    size_t materialLoads_ = 0;
};

// The colour the current context clears to, packed as colorPrefs's colours.
uint32_t ViewBackgroundColor();

// The current drawing context, set by each view to its own before it draws, picks or resizes.
extern COpenGLContext* pGLC;
