#pragma once
// What the first frame needs from disk, read by the host while the page
// loads: the settings, the session, the draft ids, and the shown tab's text
// (its draft, or else its file). The page asks for each as it always does; a
// call with the same command and arguments takes the answer read ahead, once,
// as long as the file it came from is as it was when it was read. Any other
// call, and one whose file changed, reads afresh.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <chrono>

#include <boost/asio/any_io_executor.hpp>

#include "common/json_io.h"
#include "common/result.h"

namespace vostrel::app {

// A file as its directory entry says it is now; two stamps differ when the
// file was written, replaced, moved away or made in between.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& path);

class StartReads {
 public:
  // Starts the reads on one thread of `workers`; the answers nobody takes
  // are dropped `kept_for` after the start.
  StartReads(Result<std::filesystem::path> config_dir, boost::asio::any_io_executor workers,
             std::chrono::milliseconds kept_for = std::chrono::seconds(30));

  // The answer read ahead for this call, taken once. Nothing when none was
  // read for it or its file changed since. A call whose read is under way
  // waits for it when `may_wait`, and otherwise reads afresh.
  std::optional<Result<OrderedJson>> take(std::string_view command, std::span<const Json> args, bool may_wait);

  // One read made ahead: the call it answers and the files it came from.
  struct Read {
    std::string command;
    std::vector<Json> args;
    Result<OrderedJson> answer;
    std::vector<std::pair<std::filesystem::path, FileStamp>> sources;
  };

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Read> reads;
    // The call being read now, if any.
    std::optional<std::pair<std::string, std::vector<Json>>> under_way;
  };
  std::shared_ptr<Shared> shared_;
};

// The reads themselves, in the order the page's start asks for them: each
// call is named to `begin` before it is read, and handed to `end` once it is
// (nothing when a file changed while it was read).
void read_for_first_frame(const Result<std::filesystem::path>& config_dir,
                          const std::function<void(const std::string&, const std::vector<Json>&)>& begin,
                          const std::function<void(std::optional<StartReads::Read>)>& end);

}  // namespace vostrel::app
