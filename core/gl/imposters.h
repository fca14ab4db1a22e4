// Spheres and cylinders drawn as quads facing the viewer, each shaded by a fragment program as the solid it
// stands for: ray-cast, lit as the fixed-function light 0 lights a surface, at its true depth. Drag frames use
// them: llvmpipe spends a frame setting up triangles, and a quad is two where a coarse mesh sphere is 64.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/entity.h"

class CImposters {
public:
    // True when the current OpenGL context runs the programs (compiled once per context); else the caller
    // draws meshes.
    static bool Ready();

    // Model coordinates and radii under the current model-view matrix, which scales uniformly.
    void AddSphere(const Vec3& centre, double radius, const float rgba[4]);
    void AddCylinder(const Vec3& a, const Vec3& b, double radius, const float rgba[4]);
    // Draws what was added with the current matrices and lights, then empties the lists.
    void Draw();

private:
    std::vector<float> spheres_;    // per corner: centre, corner x and y and radius, colour
    std::vector<float> cylinders_;  // per corner: a, b and radius, corner along and across, colour
};
