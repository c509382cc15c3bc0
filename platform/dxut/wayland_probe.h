// wayland_probe.h: what a Wayland compositor offers, asked before SDL starts on it.
//
// Role: SDL's Wayland video driver crashes during SDL_Init on a compositor with no
// seat (no input at all, as headless compositors run). The framework asks first and
// chooses another video driver, or reports, instead of crashing.
// Use: WaylandHasSeat() before SDL_Init when SDL would run on Wayland.
// Does NOT: keep the connection, or look at anything but the compositor's globals.
#pragma once

namespace dxut_core {

enum class WaylandSeat { kPresent, kAbsent, kUnknown };

// Connects to $WAYLAND_DISPLAY, lists the compositor's globals, and disconnects.
// kUnknown when no compositor answers (SDL then fails cleanly on its own) or the
// build has no Wayland client library.
WaylandSeat WaylandHasSeat();

}  // namespace dxut_core
