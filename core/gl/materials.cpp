// The material table of a drawing context, unpacked from the colour preferences.

#include "core/base/prefs.h"
#include "core/gl/gl_context.h"

void COpenGLContext::LoadMaterialLUT() {
    materials_.assign(colorPrefs.GetSize() * 4, 0.0f);
    for (size_t i = 0; i < colorPrefs.GetSize(); ++i) UnpackColor(colorPrefs[i].GetColor(), &materials_[4 * i]);
    ++materialLoads_;
}

const float* COpenGLContext::GetMaterial(size_t entry) const {
    return entry * 4 + 4 <= materials_.size() ? &materials_[4 * entry] : nullptr;
}
