// The session reader: file text (parsed, and loaded from a file) and the
// save_session argument as the page's message parser hands it over. A read
// session must survive being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "documents/session.h"
#include "common/utf8.h"
#include "fuzz_support.h"

using namespace vostrel;
using namespace vostrel::documents;
using vostrel::fuzz::broken;

namespace {

std::string stored_text(const Session& s) { return to_pretty_text(session_to_json(s)); }

// What save_session keeps of a session.
Session as_saved(Session s) {
  if (s.version == 0) s.version = 1;
  if (s.tabs.size() > kMaxStoredTabs) s.tabs.resize(kMaxStoredTabs);
  return s;
}

const std::filesystem::path& config_dir() {
  static const std::filesystem::path dir = fuzz::scratch_dir() / "config";
  static const bool made = std::filesystem::create_directories(dir);
  (void)made;
  return dir;
}

void check_file_path(std::string_view text, const Result<Session>& parsed) {
  const auto file = config_dir() / kSessionFileName;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const Result<std::filesystem::path> dir = config_dir();
  Session loaded = load_session(dir);
  // The file is refused as a whole when it is not UTF-8, even where the
  // parser never looks (it stops at a NUL after the value).
  const bool readable = parsed && is_valid_utf8(text);
  const std::string expected = readable ? stored_text(*parsed) : stored_text(Session{});
  if (stored_text(loaded) != expected) broken("load_session differs from parse_session_text", text);

  if (!parsed) return;
  if (auto saved = save_session(dir, *parsed); !saved) broken("save_session failed", saved.error());
  if (stored_text(load_session(dir)) != stored_text(as_saved(*parsed))) {
    broken("a saved session reads back differently", text);
  }
}

void check_argument(std::string_view text) {
  // The page's messages are read without refusing repeated keys.
  auto value = parse_json_strict(text, StrictJsonLimits{16 * 1024 * 1024, 256, true, false});
  if (!value) return;
  auto why = check_session_argument(*value);
  auto read = read_session(*value);
  if (why.has_value() == static_cast<bool>(read)) broken("argument check and reader disagree", text);
  if (read) {
    // The answer of load_session is compact text of the same record.
    (void)to_compact_text(session_to_json(*read));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto parsed = parse_session_text(text);
  if (parsed) {
    const std::string once = stored_text(*parsed);
    auto again = parse_session_text(once);
    if (!again) broken("written session does not read back", once + "\n" + again.error());
    if (stored_text(*again) != once) broken("written session reads back differently", once);
  }
  check_file_path(text, parsed);
  check_argument(text);
  return 0;
}
