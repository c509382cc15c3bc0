// Asking a Wayland compositor for a seat (see wayland_probe.h).
#include "platform/dxut/wayland_probe.h"

#ifdef SOFTSHADOW_HAVE_WAYLAND_CLIENT
#include <wayland-client.h>

#include <cstring>
#endif

namespace dxut_core {

#ifdef SOFTSHADOW_HAVE_WAYLAND_CLIENT
namespace {

void OnGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kListener = {OnGlobal, OnGlobalRemove};

}  // namespace

WaylandSeat WaylandHasSeat() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return WaylandSeat::kUnknown;
    bool seat = false;
    WaylandSeat answer = WaylandSeat::kUnknown;
    if (wl_registry* registry = wl_display_get_registry(display)) {
        wl_registry_add_listener(registry, &kListener, &seat);
        // One round trip: the compositor has sent every global by its answer.
        if (wl_display_roundtrip(display) >= 0) answer = seat ? WaylandSeat::kPresent : WaylandSeat::kAbsent;
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(display);
    return answer;
}
#else
WaylandSeat WaylandHasSeat() { return WaylandSeat::kUnknown; }
#endif

}  // namespace dxut_core
