// Pictures of the current OpenGL frame written to files: PNG (CPng, png.h), JPEG and BMP. The frame is the
// current context's, as far as its viewport reaches (the view's size once it has drawn), opaque as the window
// shows it unless a PNG keeps its alpha. The file is the base with the format's suffix, written beside its
// place and renamed over it, so a failed write leaves an older picture whole.
#pragma once

#include <QImage>
#include <string>

#include "core/base/base.h"

// The frame, top row first; x, y, w, h (pixels from the top left; -1 each: from the corner, to the edge) pick
// a part. False with a message without a current context, for an empty frame, a part outside it or an
// unreadable frame.
bool GrabScreenImage(QImage& image, bool keepAlpha, CMsgStack& msgs, int x = -1, int y = -1, int w = -1, int h = -1);
// Writes base + suffix in the Qt image format (quality -1 for the writer's default); false with a message.
bool WriteScreenImage(const QImage& image, const std::string& base, const char* suffix, const char* format,
                      int quality, CMsgStack& msgs);

class CJpeg {
public:
    // base + ".jpg"; `best` writes quality 100 instead of 90.
    static bool PutScreenToFile(const std::string& base, CMsgStack& msgs, bool best);
};

class CBmp {
public:
    // base + ".bmp" of the part x, y, w, h of the frame (-1 each: the whole frame).
    static bool PutScreenToFile(const std::string& base, CMsgStack& msgs, int x, int y, int w, int h);
};
