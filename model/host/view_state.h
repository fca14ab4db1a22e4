// What the rooms share of the OpenGL views: the mouse-state word kept in pick records, and the views' fixed
// projection size.
#pragma once

#include <cstdint>

using MouseState = uint32_t;
enum : MouseState {
    MS_LEFT = 0x1,
    MS_RIGHT = 0x2,
    MS_SHIFT = 0x4,
    MS_CTRL = 0x8,
    MS_MIDDLE = 0x10,
    MS_ALT = 0x20,
    MS_DELETE_KEY = 0x100,
    MS_INSERT_KEY = 0x200,
};

// Half the shorter side of a view at the scene's centre (model units at scale 1); documents are fitted to it.
constexpr double kViewHalfSize = 7.0;
