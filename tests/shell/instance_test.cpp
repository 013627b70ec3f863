/*
 * Tests how one running copy per configuration folder is kept. instance_bus_id keeps the plain
 * application id for the usual folder under the home, and otherwise derives a stable id from the
 * folder that differs between folders. hold_instance_lock takes a lock in the folder, creating it
 * when missing, and reports whether this process or another holds it.
 */
#include "shell/instance.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vostrel::shell::hold_instance_lock;
using vostrel::shell::instance_bus_id;
using vostrel::shell::InstanceLock;

TEST(InstanceBusId, UsualFolderKeepsTheIdentifierOthersGetTheirOwn) {
  const std::string id = "com.vostrel.app";
  const fs::path home = "/home/ana";
  EXPECT_EQ(instance_bus_id(id, "/home/ana/.config/com.vostrel.app", home), id);
  // Paths are compared after normalising, so a "./" element and a trailing slash still count as
  // the usual folder.
  EXPECT_EQ(instance_bus_id(id, "/home/ana/.config/./com.vostrel.app/", home), id);

  const auto a = instance_bus_id(id, "/tmp/one/com.vostrel.app", home);
  const auto b = instance_bus_id(id, "/tmp/two/com.vostrel.app", home);
  EXPECT_NE(a, id);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, instance_bus_id(id, "/tmp/one/com.vostrel.app", home)) << "the same folder, the same id";
  EXPECT_EQ(a.rfind(id + ".", 0), 0u);
  // An element of an application id may not start with a digit.
  EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(a[id.size() + 1])));
  EXPECT_NE(instance_bus_id(id, "/home/ana/.config/com.vostrel.app", std::nullopt), id) << "no home: no usual folder";
}

TEST(InstanceLock, OneHolderAtATime) {
  const fs::path dir = fs::temp_directory_path() / ("vostrel-lock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_EQ(hold_instance_lock(dir / "cfg"), InstanceLock::Ours) << "the folder is made when missing";
  // Another process finds it held (flock is per open file, so ask from a child).
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child's exit code carries the verdict: 0 when it found the lock held by another process.
  if (child == 0) ::_exit(hold_instance_lock(dir / "cfg") == InstanceLock::Theirs ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second holder was let in";
  fs::remove_all(dir);
}
