// Pictures of the current OpenGL frame.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

class CPng {
public:
    // w x h pixels of the current context's frame, 4 bytes each (R, G, B, A), rows from the bottom up;
    // malloc'ed, the caller frees. A multisampled frame is resolved first (reading it directly fails).
    // Null without a current context, for an empty size or when OpenGL reports an error.
    static unsigned char* GetBufferFromScreen(int w, int h);
    // The same pixels as a PNG file's bytes (top row first, as PNG stores it); false when none.
    static bool PutScreenToStream(std::vector<unsigned char>& png, int w, int h);
    // The frame as base + ".png" (core/gl/screen_image.cpp); `keepAlpha` keeps the alpha the frame was cleared
    // with, otherwise the picture is opaque as the window shows it. False with a message.
    static bool PutScreenToFile(const std::string& base, CMsgStack& msgs, bool keepAlpha);
};
