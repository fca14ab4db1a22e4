// Decoding a pick record: five leading words (x, y, view width and height, mouse state) and then the
// OpenGL selection buffer, whose hits carry the names null, document, molecule, entity.
#pragma once

#include <cstddef>
#include <cstdint>

class CCenter;
class CEntity;
class CMolecule;

constexpr int kPickHeaderWords = 5;
constexpr int kPickBufferWords = 32763;  // selection buffer words after the header

struct PickFrame {
    const void* document = nullptr;
    CMolecule* molecule = nullptr;
    uint64_t kind = 0;
    CEntity* entity = nullptr;
    int index = -1;       // the atom's position in its molecule; a chart's point number from 1 (0 between
                          // points, and anywhere on an IR spectrum, whose places are frequencies); else -1
    float value = 0.0f;   // the hit's nearest depth, 0 to 1; on a chart, the axis value at the place
    CCenter* center = nullptr;  // the picked atom, or a picked link's first atom
};

// The nearest hit whose entity kind meets `kindMask`: its hit number, with the frame filled; -1 when none
// (also for a hit count of -1, an overflowed buffer, and for names the current context never gave out).
// A record whose selection buffer was grown past the usual size passes its word count.
int PickFilter(const uint32_t* record, int hits, uint64_t kindMask, PickFrame& frame,
               size_t bufferWords = kPickBufferWords);
// Hit number i: its number with the frame filled, -1 when out of range or naming nothing.
int PickIndex(const uint32_t* record, int hits, int i, PickFrame& frame, size_t bufferWords = kPickBufferWords);
