/*
 * Checks two decisions: judge_gl_devices turns EGL's device list (absent when EGL cannot list
 * devices), a flag forcing software drawing and a test for which render nodes can be opened into a
 * GlKind, and draws_without_compositing turns that kind and an optional setting into whether
 * compositing is switched off.
 */
#include <gtest/gtest.h>

#include "shell/gtk.gl_kind.h"

namespace vostrel::shell {
namespace {

using Devices = std::optional<std::vector<GlDevice>>;

struct Case {
  const char* name;
  Devices devices;
  bool forced;
  GlKind expected;
};

TEST(GlKind, JudgesTheDevicesEglLists) {
  const GlDevice llvmpipe{true, ""};
  const GlDevice gpu{false, "/dev/dri/renderD128"};
  const GlDevice locked_gpu{false, "/dev/dri/renderD129"};  // no access for this user
  const GlDevice gpu_without_node{false, ""};               // a vendor driver naming no node
  const Case cases[] = {
      {"software device only", Devices{{llvmpipe}}, false, GlKind::SoftwareOnly},
      {"no device at all", Devices{std::vector<GlDevice>{}}, false, GlKind::SoftwareOnly},
      {"a GPU beside the software device", Devices{{llvmpipe, gpu}}, false, GlKind::Hardware},
      {"a GPU this user may not open", Devices{{llvmpipe, locked_gpu}}, false, GlKind::SoftwareOnly},
      {"a GPU that names no node", Devices{{gpu_without_node}}, false, GlKind::Hardware},
      {"the driver told to draw in software", Devices{{llvmpipe, gpu}}, true, GlKind::SoftwareOnly},
      {"EGL cannot list devices", std::nullopt, false, GlKind::Unknown},
  };
  // Stands in for the access check: only renderD128 opens, so a device naming renderD129 counts as
  // unusable and one naming no node is not tested at all.
  const auto usable = [](const std::string& node) { return node == "/dev/dri/renderD128"; };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_gl_devices(c.devices, c.forced, usable), c.expected) << c.name;
  }
}

TEST(GlKind, CompositingIsLeftOnWhereGlRunsOnAGpuOrTheUserAsksForIt) {
  struct Drawing {
    GlKind kind;
    const char* force_compositing;
    bool without_compositing;
  };
  // Compositing goes off only for SoftwareOnly with the setting unset or "0"; any other value,
  // even an empty string, keeps it on, as does every other kind.
  const Drawing cases[] = {
      {GlKind::SoftwareOnly, nullptr, true}, {GlKind::SoftwareOnly, "0", true},  {GlKind::SoftwareOnly, "1", false},
      {GlKind::SoftwareOnly, "", false},     {GlKind::Hardware, nullptr, false}, {GlKind::Unknown, nullptr, false},
  };
  for (const Drawing& c : cases) {
    EXPECT_EQ(draws_without_compositing(c.kind, c.force_compositing), c.without_compositing)
        << static_cast<int>(c.kind) << " " << (c.force_compositing ? c.force_compositing : "(unset)");
  }
}

}  // namespace
}  // namespace vostrel::shell
