/*
 * Answers which keyboard modifiers are down, from a held set while one is in force and otherwise
 * from Qt.
 */
#include "model/shell/keyboard_state.h"

#include <QApplication>

namespace {
bool held = false;
Qt::KeyboardModifiers heldModifiers = Qt::NoModifier;
}  // namespace

Qt::KeyboardModifiers KeyboardModifiers() { return held ? heldModifiers : QApplication::keyboardModifiers(); }

void HoldKeyboardModifiers(bool hold, Qt::KeyboardModifiers modifiers) {
    held = hold;
    heldModifiers = hold ? modifiers : Qt::NoModifier;
}
