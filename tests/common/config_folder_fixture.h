#pragma once
// Used by the documents and appearance tests (the including test links the configuration area).
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "config/context.h"

namespace vostrel::testing {

// The configuration folder of every test lies in a fresh temporary folder.
class ConfigFolderTest : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv xdg{"XDG_CONFIG_HOME", home.path().string()};
  Result<std::filesystem::path> config = config::config_dir();
  Result<std::filesystem::path> no_config = fail("unknown path");
};

}  // namespace vostrel::testing
