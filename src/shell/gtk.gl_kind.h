#pragma once
// What kind of OpenGL the web view would render with. WebKit's accelerated
// compositing pays off on a GPU; on a renderer that runs on the CPU its frames
// cost so much that an idle window can keep a core busy.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::shell {

struct GlDevice {
  bool software = false;    // the driver draws on the CPU
  std::string render_node;  // empty when the device names none
};

enum class GlKind { Unknown, SoftwareOnly, Hardware };

// `devices` is what EGL lists (nullopt when it cannot list them);
// `software_forced` is the driver's own switch that makes every context a
// software one; `node_usable` tells whether this process may open a node.
GlKind judge_gl_devices(const std::optional<std::vector<GlDevice>>& devices, bool software_forced,
                        const std::function<bool(const std::string&)>& node_usable);

// Asks EGL for its devices: no context is made and no driver is loaded, so it
// costs a few milliseconds.
GlKind probe_gl_kind();

// Whether the web view draws without WebKit's compositing: only where GL runs
// on the CPU, and not where the user asked WebKit to composite through its
// own switch (`force_compositing`, the value of WEBKIT_FORCE_COMPOSITING_MODE
// or null when unset; "0" asks nothing).
bool draws_without_compositing(GlKind kind, const char* force_compositing);

}  // namespace vostrel::shell
