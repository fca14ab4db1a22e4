// Drawn things found on a grabbed frame: a mask of pixels worn thin, and its connected parts.
#pragma once

#include <QPointF>
#include <cstdlib>
#include <vector>

namespace zq::guitest {

// The mask worn away by a square of half-side `by`: what stays is at least 2 by + 1 pixels thick.
inline void FrameErode(std::vector<char>& mask, int w, int h, int by) {
    for (bool horizontal : {true, false}) {
        std::vector<char> next(mask.size(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool all = true;
                for (int k = -by; k <= by && all; ++k) {
                    const int xx = horizontal ? x + k : x, yy = horizontal ? y : y + k;
                    all = xx >= 0 && yy >= 0 && xx < w && yy < h && mask[size_t(yy) * w + xx];
                }
                next[size_t(y) * w + x] = all;
            }
        mask.swap(next);
    }
}

struct FramePart {
    QPointF centre;
    double pixels;
};

// Centroids and sizes of the mask's 4-connected parts.
inline std::vector<FramePart> FrameParts(std::vector<char> mask, int w, int h) {
    std::vector<FramePart> out;
    for (int start = 0; start < w * h; ++start) {
        if (!mask[size_t(start)]) continue;
        std::vector<int> stack{start};
        mask[size_t(start)] = 0;
        double cx = 0, cy = 0, count = 0;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            cx += at % w, cy += at / w, ++count;
            for (int d : {-1, 1, -w, w}) {
                const int next = at + d;
                if (next < 0 || next >= w * h || !mask[size_t(next)] || (std::abs(d) == 1 && next / w != at / w)) continue;
                mask[size_t(next)] = 0;
                stack.push_back(next);
            }
        }
        out.push_back({QPointF(cx / count, cy / count), count});
    }
    return out;
}

}  // namespace zq::guitest
