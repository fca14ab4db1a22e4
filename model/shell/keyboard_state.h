// The keyboard modifiers that commands and menu updates read: the application's, unless a test holds some.
#pragma once

#include <Qt>

Qt::KeyboardModifiers KeyboardModifiers();
// Tests hold modifiers without a keyboard; `hold` false returns to the application's.
void HoldKeyboardModifiers(bool hold, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
