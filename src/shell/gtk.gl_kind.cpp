/*
 * Decides whether OpenGL can draw on a hardware device or only in software, by listing EGL devices
 * without opening any display. probe_gl_kind gathers three inputs: the device list, Mesa's
 * software switch, and a test of each render node's access. judge_gl_devices weighs them into a
 * GlKind. draws_without_compositing turns that kind into a drawing choice, which a non-"0"
 * force_compositing value overrides.
 */
#include "shell/gtk.gl_kind.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <unistd.h>

namespace vostrel::shell {
namespace {

// Compares whole space-separated names, so "EGL_EXT_device" does not match inside
// "EGL_EXT_device_enumeration". A null list gives false.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// Mesa's switch (LIBGL_ALWAYS_SOFTWARE), read the way Mesa reads it.
bool software_forced_by_driver() {
  const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (!v) return false;
  // The comparison ignores case, so "TRUE" and "Yes" count as well.
  for (const char* yes : {"1", "true", "yes", "y"}) {
    if (strcasecmp(v, yes) == 0) return true;
  }
  return false;
}

std::optional<std::vector<GlDevice>> egl_devices() {
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration")) {
    return std::nullopt;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return std::nullopt;
  EGLint count = 0;
  // The first call only asks how many devices there are. The second fills the handles and may
  // report fewer, hence the resize.
  if (!query_devices(0, nullptr, &count) || count < 0) return std::nullopt;
  std::vector<EGLDeviceEXT> handles(static_cast<std::size_t>(count));
  if (count > 0 && !query_devices(count, handles.data(), &count)) return std::nullopt;
  handles.resize(static_cast<std::size_t>(count));

  std::vector<GlDevice> devices;
  for (EGLDeviceEXT handle : handles) {
    const char* extensions = query_string(handle, EGL_EXTENSIONS);
    GlDevice device;
    device.software = has_extension(extensions, "EGL_MESA_device_software");
    // render_node stays empty when the device exposes none.
    if (has_extension(extensions, "EGL_EXT_device_drm_render_node")) {
      if (const char* node = query_string(handle, EGL_DRM_RENDER_NODE_FILE_EXT)) device.render_node = node;
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace

// Forced software wins, and failed enumeration gives Unknown. Any non-software device whose node
// is absent or usable makes it Hardware. For example, llvmpipe plus a render node this process
// cannot open, or an empty list, gives SoftwareOnly.
GlKind judge_gl_devices(const std::optional<std::vector<GlDevice>>& devices, bool software_forced,
                        const std::function<bool(const std::string&)>& node_usable) {
  if (software_forced) return GlKind::SoftwareOnly;
  if (!devices) return GlKind::Unknown;
  for (const GlDevice& d : *devices) {
    if (!d.software && (d.render_node.empty() || node_usable(d.render_node))) return GlKind::Hardware;
  }
  return GlKind::SoftwareOnly;
}

// A non-null value other than "0" always keeps compositing. Otherwise only SoftwareOnly draws
// without it, while Unknown does not.
bool draws_without_compositing(GlKind kind, const char* force_compositing) {
  if (force_compositing && std::strcmp(force_compositing, "0") != 0) return false;
  return kind == GlKind::SoftwareOnly;
}

GlKind probe_gl_kind() {
  // A node counts as usable only if this process can both read and write it.
  return judge_gl_devices(egl_devices(), software_forced_by_driver(),
                          [](const std::string& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; });
}

}  // namespace vostrel::shell
