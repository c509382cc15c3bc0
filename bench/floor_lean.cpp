// floor_lean: the floor's picture from the cheapest GL frame this demonstration
// allows: the scene straight into the window's framebuffer, no copy at present,
// depth and stencil cleared together. The same program text as floor.cpp (see
// FLOOR_LEAN there), so that the two differ only where the frame does.
#define FLOOR_LEAN 1
#include "bench/floor.cpp"
