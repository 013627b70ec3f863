// The operating system's failures as the program reports them: the system's
// own message and its code.
#include "common/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vostrel {
namespace {

TEST(OsError, TheSystemsMessageFollowedByItsCode) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {ENAMETOOLONG, "File name too long (os error 36)"},
      {9999, "Unknown error 9999 (os error 9999)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(os_error_text(code), text) << code;
}

TEST(OsError, TheLastFailureIsTheOneInErrno) {
  errno = EEXIST;
  EXPECT_EQ(last_os_error_text(), "File exists (os error 17)");
}

}  // namespace
}  // namespace vostrel
