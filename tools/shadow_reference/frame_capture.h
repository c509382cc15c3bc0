// frame_capture.h: one frame of the program, as the soft-shadow reference needs it.
//
// Role: runs the program's own start-up and handlers off-screen (the real media, the
// light set-up of every reset, the orbit camera at its start view or where asked),
// animates the teapot to a given time, renders the shadow map with the program's effect, then
// draws the scene once more for each asked-for effect file and filter radius with
// the effect built with LIGHT_FACTOR_ONLY, and reads each picture back. It also hands
// out the meshes' triangles in world space and the camera of that frame.
// Use: CaptureFrame(request, &frame); then build a shadow_reference::Scene from
// frame.meshes. The framework runs once a process.
// Does NOT: ray-cast or compare (shadow_reference.h), or write files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx9/math.h"
#include "platform/d3dx9/mesh.h"
#include "tools/shadow_reference/shadow_reference.h"

namespace shadow_reference {

struct Picture {
    std::string effect;  // the effect file, by the name the media search looks for
    float radius = 5;    // the slider's radius, in shadow-map texels
};

struct CaptureRequest {
    double time = 0;  // the teapot's time (seconds of its round)
    int width = 640, height = 480;
    // The camera's eye and look-at point; without them the program's start view.
    bool setView = false;
    V3 eye{0, 5, -10}, at{0, 0, 0};
    std::vector<Picture> pictures;
};

struct CapturedFrame {
    std::vector<std::vector<Triangle>> meshes;  // the teapot, the ground
    Camera camera;
    std::vector<std::vector<uint8_t>> pictures;  // RGBA8, one per request, grey light factor
    std::string error;                          // empty when everything was captured
};

// Subset 0's triangles (the scene's meshes hold one subset) carried by `world`.
std::vector<Triangle> WorldTriangles(ID3DXMesh* mesh, const D3DXMATRIX& world);

// The program's exit code (0 when it ran), the frame in *pFrame.
int CaptureFrame(const CaptureRequest& request, CapturedFrame* pFrame);

}  // namespace shadow_reference
