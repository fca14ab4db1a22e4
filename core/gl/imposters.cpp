// Imposter spheres and cylinders: GLSL 1.20 programs over quads, drawn from client arrays in one call each.
#define GL_GLEXT_PROTOTYPES 1
#include "core/gl/imposters.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <QObject>
#include <QOpenGLContext>
#include <cmath>
#include <map>

namespace {

// The viewing ray of an eye-space point: from the centre of projection in perspective, along the view axis
// in an orthographic projection. The surface is lit as light 0 (directional, viewer at infinity) lights a
// fixed-function surface whose ambient and diffuse colour is the vertex colour.
const char* const kCommon = R"(
#version 120
uniform vec3 eye;
uniform vec3 axis;
uniform float perspective;
vec3 viewDir(vec3 p) { return perspective > 0.5 ? normalize(p - eye) : axis; }
vec3 across(vec3 d) { return normalize(cross(d, abs(d.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0))); }
)";

// Vertex shader tail: q is already in eye space, so the projection matrix alone is applied. The
// colour is handed on for surface() to read as gl_Color.
const char* const kPlace = R"(
void place(vec3 q) {
    gl_FrontColor = gl_Color;
    gl_Position = gl_ProjectionMatrix * vec4(q, 1.0);
}
)";

// Lights the hit point p with unit normal n, then writes the depth of p instead of the flat
// quad's, so that shapes cut each other along their true surfaces. With the default depth range of
// 0 to 1, a clip.z / clip.w of 0 becomes 0.5. The highlight is skipped where the surface faces
// away from the light.
const char* const kSurface = R"(
void surface(vec3 p, vec3 n) {
    vec3 L = normalize(gl_LightSource[0].position.xyz);
    vec3 H = normalize(L + vec3(0.0, 0.0, 1.0));
    float nl = max(dot(n, L), 0.0);
    vec3 c = gl_Color.rgb * (gl_LightModel.ambient.rgb + gl_LightSource[0].ambient.rgb +
                             nl * gl_LightSource[0].diffuse.rgb);
    if (nl > 0.0)
        c += pow(max(dot(n, H), 0.0), gl_FrontMaterial.shininess) * gl_LightSource[0].specular.rgb *
             gl_FrontMaterial.specular.rgb;
    gl_FragColor = vec4(c, gl_Color.a);
    vec4 clip = gl_ProjectionMatrix * vec4(p, 1.0);
    gl_FragDepth = 0.5 * (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far);
}
)";

// Compiled into both sphere shaders so that their declarations match. The four corners get equal
// centre and radius, so interpolation leaves these constant over the quad while q moves across it.
const char* const kSphereVaryings = R"(
varying vec3 q;
varying vec3 centre;
varying float radius;
)";

// A sphere's quad lies across the ray to its centre, grown to cover the cone of rays that touch it.
const char* const kSphereVertex = R"(
void main() {
    vec4 c = gl_ModelViewMatrix * gl_Vertex;
    centre = c.xyz / c.w;
    radius = gl_MultiTexCoord0.z * length(gl_ModelViewMatrix[0].xyz);
    vec3 d = viewDir(centre);
    float k = 1.05;
    if (perspective > 0.5) {
        float D = length(centre - eye);
        k *= D / sqrt(max(D * D - radius * radius, 0.01 * D * D));
    }
    vec3 u = across(d);
    q = centre + k * radius * (gl_MultiTexCoord0.x * u + gl_MultiTexCoord0.y * cross(u, d));
    place(q);
}
)";

// Puts q + t * d into the sphere's equation; with d of unit length the roots are t = -b ± sqrt(h),
// and the smaller one is the side facing the viewer. For a radius of 2, d = (0, 0, -1) and q at
// the centre, b = 0 and h = 4, so p lies 2 in front of the centre. A negative h means that the ray
// misses.
const char* const kSphereFragment = R"(
void main() {
    vec3 d = viewDir(q);
    vec3 oc = q - centre;
    float b = dot(d, oc);
    float h = b * b - dot(oc, oc) + radius * radius;
    if (h < 0.0) discard;
    vec3 p = q - (b + sqrt(h)) * d;
    surface(p, (p - centre) / radius);
}
)";

// Both ends and the radius are equal at the four corners, as with the sphere; q alone varies, and
// the fragment shader casts its ray through it.
const char* const kCylinderVaryings = R"(
varying vec3 q;
varying vec3 a;
varying vec3 b;
varying float radius;
)";

// A cylinder's quad lies across the ray to its middle: its ends as seen from the eye, grown by the radius
// (larger at a nearer end) along and across the axis.
const char* const kCylinderVertex = R"(
void main() {
    vec4 a4 = gl_ModelViewMatrix * gl_Vertex;
    vec4 b4 = gl_ModelViewMatrix * vec4(gl_MultiTexCoord0.xyz, 1.0);
    a = a4.xyz / a4.w;
    b = b4.xyz / b4.w;
    radius = gl_MultiTexCoord0.w * length(gl_ModelViewMatrix[0].xyz);
    vec3 mid = 0.5 * (a + b);
    vec3 d = viewDir(mid);
    vec3 pa, pb;
    float sa = 1.0, sb = 1.0;
    if (perspective > 0.5) {
        float dm = dot(mid - eye, d);
        sa = dm / max(dot(a - eye, d), 0.01 * dm);
        sb = dm / max(dot(b - eye, d), 0.01 * dm);
        pa = eye + (a - eye) * sa;
        pb = eye + (b - eye) * sb;
    } else {
        pa = a - dot(a - mid, d) * d;
        pb = b - dot(b - mid, d) * d;
    }
    vec3 w = pb - pa;
    float len = length(w);
    vec3 along = len > 1e-4 * radius ? w / len : across(d);
    float r = 1.05 * radius * max(sa, sb);
    vec3 end = gl_MultiTexCoord1.x < 0.5 ? pa - r * along : pb + r * along;
    q = end + gl_MultiTexCoord1.y * r * cross(along, d);
    place(q);
}
)";

// The open tube's outer wall between its ends; the atoms' spheres close it.
const char* const kCylinderFragment = R"(
void main() {
    vec3 d = viewDir(q);
    vec3 ba = b - a;
    vec3 oc = q - a;
    float baba = dot(ba, ba), bard = dot(ba, d), baoc = dot(ba, oc);
    float k2 = baba - bard * bard;
    if (k2 <= 1e-6 * baba) discard;
    float k1 = baba * dot(oc, d) - baoc * bard;
    float k0 = baba * dot(oc, oc) - baoc * baoc - radius * radius * baba;
    float h = k1 * k1 - k2 * k0;
    if (h < 0.0) discard;
    float t = (-k1 - sqrt(h)) / k2;
    float y = baoc + t * bard;
    if (y < 0.0 || y > baba) discard;
    vec3 p = q + t * d;
    surface(p, (oc + t * d - ba * (y / baba)) / radius);
}
)";

// An id of 0 means that the program was not built. OpenGL ignores a uniform set at location -1.
struct Program {
    GLuint id = 0;
    GLint eye = -1, axis = -1, perspective = -1;
};
// ok stays false unless both programs link, so spheres and cylinders are available together or not
// at all.
struct Programs {
    bool ok = false;
    Program sphere, cylinder;
};

GLuint compile(GLenum kind, const char* varyings, const char* body) {
    const GLuint s = glCreateShader(kind);
    // The order matters: kCommon comes first because #version must precede other code, and the
    // helpers and varyings must be declared before the body that uses them.
    const char* parts[] = {kCommon, kind == GL_FRAGMENT_SHADER ? kSurface : kPlace, varyings, body};
    glShaderSource(s, 4, parts, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Returns id 0 when a shader fails to compile or the program fails to link. Locations are looked
// up after a successful link, since they don't exist before it.
Program link(const char* varyings, const char* vertex, const char* fragment) {
    Program p;
    const GLuint vs = compile(GL_VERTEX_SHADER, varyings, vertex), fs = compile(GL_FRAGMENT_SHADER, varyings, fragment);
    if (vs && fs) {
        p.id = glCreateProgram();
        glAttachShader(p.id, vs);
        glAttachShader(p.id, fs);
        glLinkProgram(p.id);
        GLint ok = GL_FALSE;
        glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            glDeleteProgram(p.id);
            p.id = 0;
        } else {
            p.eye = glGetUniformLocation(p.id, "eye");
            p.axis = glGetUniformLocation(p.id, "axis");
            p.perspective = glGetUniformLocation(p.id, "perspective");
        }
    }
    // Attached shaders are merely marked here and go when the program does; one whose partner
    // failed to compile is freed at once.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return p;
}

// Programs of each OpenGL context, made the first time it draws imposters (GUI thread only).
Programs* programs() {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx) return nullptr;
    // Never destroyed: a context may go after the program's statics.
    static auto* table = new std::map<QOpenGLContext*, Programs>;
    // A failed build is kept as well, so it is not tried again on every frame.
    auto it = table->find(ctx);
    if (it != table->end()) return &it->second;
    Programs& p = (*table)[ctx];
    // Drops the entry with its context: a later context at the same address would otherwise find
    // program ids that are not its own.
    QObject::connect(ctx, &QOpenGLContext::aboutToBeDestroyed, [ctx] { table->erase(ctx); });
    if (ctx->format().version() >= qMakePair(2, 0)) {
        // Clears errors left by earlier calls, so that the check below sees those raised while
        // building.
        while (glGetError() != GL_NO_ERROR) {}
        p.sphere = link(kSphereVaryings, kSphereVertex, kSphereFragment);
        p.cylinder = link(kCylinderVaryings, kCylinderVertex, kCylinderFragment);
        p.ok = p.sphere.id && p.cylinder.id && glGetError() == GL_NO_ERROR;
    }
    return &p;
}

// The centre of projection in eye space, C with P C = (0, 0, 1, 0): a point in perspective, a direction in an
// orthographic projection.
void viewer(const Program& p) {
    double m[16];  // column-major
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    double a[4][5];
    // Sets up P x = (0, 0, 1, 0) with the right-hand side in column 4. Adding a multiple of that x
    // to a point changes its clip z alone, so the point keeps its window position: x gives the
    // viewing rays.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] = m[c * 4 + r];
        a[r][4] = r == 2 ? 1 : 0;
    }
    // Gauss-Jordan elimination. Taking the largest remaining entry as pivot is needed because a
    // perspective matrix has 0 in its last diagonal place.
    for (int c = 0; c < 4; ++c) {
        int best = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[best][c])) best = r;
        for (int k = 0; k < 5; ++k) std::swap(a[c][k], a[best][k]);
        // A singular matrix has no viewer; the uniforms keep the values they had.
        if (a[c][c] == 0) return;
        for (int r = 0; r < 4; ++r) {
            // Rows above the pivot are cleared too, which leaves a diagonal matrix and a single
            // division per unknown.
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 5; ++k) a[r][k] -= f * a[c][k];
        }
    }
    double x[4];
    for (int r = 0; r < 4; ++r) x[r] = a[r][4] / a[r][r];
    const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    // The fourth coordinate tells the cases apart, measured against the others to allow for
    // rounding. A plain glFrustum gives x = y = z = 0 with a nonzero fourth, so the eye is the
    // origin. glOrtho with near 1 and far 3 gives (0, 0, -1, 0), a direction.
    if (std::fabs(x[3]) > 1e-9 * len) {
        glUniform1f(p.perspective, 1.0f);
        glUniform3f(p.eye, float(x[0] / x[3]), float(x[1] / x[3]), float(x[2] / x[3]));
        glUniform3f(p.axis, 0, 0, -1);
    } else {
        const double s = (x[2] > 0 ? -1 : 1) / len;  // into the scene, towards -z
        glUniform1f(p.perspective, 0.0f);
        glUniform3f(p.eye, 0, 0, 0);
        glUniform3f(p.axis, float(x[0] * s), float(x[1] * s), float(x[2] * s));
    }
}

// Floats per vertex: centre 3, corner 2, radius 1 and colour 4 for a sphere; two ends 6, radius 1,
// corner 2 and colour 4 for a cylinder. The Add methods and the offsets in Draw must agree with
// these.
constexpr int kSphereFloats = 10, kCylinderFloats = 13;

}  // namespace

// Needs a current context, and the first call in each one may build the programs. While this is
// false, Draw discards what was added.
bool CImposters::Ready() {
    const Programs* p = programs();
    return p && p->ok;
}

// Stores the same centre four times with corners running round the quad, as GL_QUADS needs; the
// vertex shader spreads them. The radius is in model units and is scaled by the length of the
// modelview's first column, which suits a uniform scale.
void CImposters::AddSphere(const Vec3& c, double r, const float rgba[4]) {
    for (const auto& k : {std::make_pair(-1.0f, -1.0f), {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        spheres_.insert(spheres_.end(), {float(c[0]), float(c[1]), float(c[2]), k.first, k.second, float(r)});
        spheres_.insert(spheres_.end(), rgba, rgba + 4);
    }
}

void CImposters::AddCylinder(const Vec3& a, const Vec3& b, double r, const float rgba[4]) {
    // The first number picks the end (0 for a, 1 for b), the second the side of the axis.
    for (const auto& k : {std::make_pair(0.0f, -1.0f), {1.0f, -1.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) {
        cylinders_.insert(cylinders_.end(), {float(a[0]), float(a[1]), float(a[2]), float(b[0]), float(b[1]),
                                             float(b[2]), float(r), k.first, k.second});
        cylinders_.insert(cylinders_.end(), rgba, rgba + 4);
    }
}

// Uses the matrices current at this call, not those in force when the shapes were added, so one
// modelview places the whole batch.
void CImposters::Draw() {
    const Programs* p = programs();
    if (p && p->ok && (!spheres_.empty() || !cylinders_.empty())) {
        // Saves the caller's array pointers, enables and active texture unit, which are all
        // changed below.
        glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (!spheres_.empty()) {
            const float* v = spheres_.data();
            const GLsizei stride = kSphereFloats * sizeof(float);
            glUseProgram(p->sphere.id);
            // Must follow glUseProgram, since uniforms go to the program in use.
            viewer(p->sphere);
            glVertexPointer(3, GL_FLOAT, stride, v);
            glTexCoordPointer(3, GL_FLOAT, stride, v + 3);
            glColorPointer(4, GL_FLOAT, stride, v + 6);
            // One sphere is 40 floats, so 4 vertices. The arrays are read from the vector during
            // this call, so it must not change before then.
            glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(spheres_.size() / kSphereFloats));
        }
        if (!cylinders_.empty()) {
            const float* v = cylinders_.data();
            const GLsizei stride = kCylinderFloats * sizeof(float);
            glUseProgram(p->cylinder.id);
            viewer(p->cylinder);
            glVertexPointer(3, GL_FLOAT, stride, v);
            // Unit 0 takes four floats, end b and the radius; the corner no longer fits there and
            // goes to unit 1.
            glTexCoordPointer(4, GL_FLOAT, stride, v + 3);
            glColorPointer(4, GL_FLOAT, stride, v + 9);
            glClientActiveTexture(GL_TEXTURE1);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, stride, v + 7);
            glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(cylinders_.size() / kCylinderFloats));
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            glClientActiveTexture(GL_TEXTURE0);
        }
        // Back to the fixed-function pipeline for later drawing.
        glUseProgram(0);
        glPopClientAttrib();
    }
    // Emptied even when nothing could be drawn, so shapes don't pile up from one call to the next.
    spheres_.clear();
    cylinders_.clear();
}
