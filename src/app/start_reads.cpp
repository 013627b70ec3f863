/*
 * Reads ahead, on a worker thread, the answers the page's first frame asks for, and gives each one
 * once to the page's matching call. read_for_first_frame goes through the settings, the session,
 * the draft ids and the shown tab's text, in that order. read_steadily stamps a read's source
 * files before the read and checks them after it. The constructor posts that walk to the executor:
 * `begin` records the call under way, and `end` appends the finished read to a mutex-guarded list
 * that a timer later clears. take removes a matching read and checks its stamps once more before
 * handing the answer over.
 */
#include "app/start_reads.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "appearance/settings.h"
#include "common/sizes.h"
#include "common/utf8.h"
#include "documents/drafts.h"
#include "documents/files.h"
#include "documents/session.h"

namespace vostrel::app {
namespace {

namespace fs = std::filesystem;

std::int64_t nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether every file the read came from is as it was stamped before it.
bool unchanged(const StartReads::Read& read) {
  // True for a read with no sources; a missing file stamps as the default FileStamp, so the read
  // still matches while the file stays missing.
  return std::all_of(read.sources.begin(), read.sources.end(),
                     [](const auto& source) { return stamp_of(source.first) == source.second; });
}

// Runs `read` with its files stamped before it. Nothing when one of them
// changed while it ran: such an answer may hold part of each version.
std::optional<StartReads::Read> read_steadily(std::string command, std::vector<Json> args,
                                              const std::vector<fs::path>& files,
                                              const std::function<Result<OrderedJson>()>& read) {
  StartReads::Read out{std::move(command), std::move(args), Result<OrderedJson>(OrderedJson(nullptr)), {}};
  // Stamps are taken before the body runs, so a write during the read, or just before it, leaves a
  // different stamp for the check below.
  for (const auto& f : files) out.sources.emplace_back(f, stamp_of(f));
  out.answer = read();
  if (!unchanged(out)) return std::nullopt;
  return out;
}

}  // namespace

FileStamp stamp_of(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  // stat follows links, so this is the stamp of the file a link points to; the change time moves
  // even when a write resets the modified time.
  return {true, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

void read_for_first_frame(const Result<fs::path>& config_dir,
                          const std::function<void(const std::string&, const std::vector<Json>&)>& begin,
                          const std::function<void(std::optional<StartReads::Read>)>& end) {
  auto read = [&](std::string command, std::vector<Json> args, const std::vector<fs::path>& files,
                  const std::function<Result<OrderedJson>()>& body) {
    begin(command, args);
    end(read_steadily(std::move(command), std::move(args), files, body));
  };
  const fs::path dir = config_dir ? *config_dir : fs::path();
  read("get_settings", {}, {dir / appearance::kSettingsFileName},
       [&] { return appearance::get_settings_command(config_dir); });

  // A session file that cannot be loaded is left to the page's own call,
  // which moves it aside and says so.
  std::optional<documents::Session> session;
  // The session is read outside the helper above because the parsed value is needed below to find
  // the shown tab.
  begin("load_session", {});
  auto loaded = read_steadily("load_session", {}, {dir / documents::kSessionFileName}, [&]() -> Result<OrderedJson> {
    session = documents::read_sound_session(config_dir);
    if (!session) return fail("not loaded");
    return documents::session_to_json(*session);
  });
  // A session that failed to load hands `end` nothing, so the page's own call handles it, and no
  // later read runs.
  end(session ? std::move(loaded) : std::nullopt);
  if (!session) return;

  if (auto drafts = documents::drafts_dir(config_dir)) {
    // The folder itself is stamped: adding or removing a draft file changes the folder's
    // modification time.
    read("list_draft_ids", {}, {*drafts},
         [&]() -> Result<OrderedJson> { return OrderedJson(*documents::list_draft_ids_command(config_dir)); });
  }

  // The shown tab: the active one, else the first, as the page restores it.
  const auto& tabs = session->tabs;
  auto shown = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.id == session->active_tab_id; });
  if (shown == tabs.end()) shown = tabs.begin();
  if (shown == tabs.end()) return;
  if (shown->has_draft) {
    auto path = documents::draft_path(config_dir, shown->id);
    if (!path) return;
    // These arguments must equal the ones the page sends, because take matches on the command and
    // every argument.
    const Json most(static_cast<std::uint64_t>(sizes::kMaxDraftAtStart));
    // A large draft's text is its file with the journal beside it applied.
    read("read_draft", {Json(shown->id), Json(true), most, Json(true)}, {*path, documents::journal_path_of(*path)},
         [&] { return documents::read_draft_command(config_dir, Json(shown->id), Json(true), most, Json(true)); });
  } else if (shown->file_path) {
    const Json page_path(*shown->file_path);
    read("read_file", {page_path, Json(true), Json(true)}, {fs::path(path_from_page_text(*shown->file_path))},
         [&] { return documents::read_file_command(page_path, Json(true), Json(true)); });
  }
}

StartReads::StartReads(Result<fs::path> config_dir, boost::asio::any_io_executor workers,
                       std::chrono::milliseconds kept_for)
    : shared_(std::make_shared<Shared>()) {
  // The task holds shared_ by value, so its writes stay valid even if this object is destroyed
  // before the reads finish.
  boost::asio::post(workers, [shared = shared_, config_dir = std::move(config_dir)] {
    read_for_first_frame(
        config_dir,
        [&](const std::string& command, const std::vector<Json>& args) {
          std::lock_guard lock(shared->mutex);
          shared->under_way.emplace(command, args);
        },
        [&](std::optional<Read> read) {
          std::lock_guard lock(shared->mutex);
          shared->under_way.reset();
          if (read) shared->reads.push_back(std::move(*read));
          shared->changed.notify_all();
        });
  });
  auto timer = std::make_shared<boost::asio::steady_timer>(workers, kept_for);
  // The timer keeps itself alive through its own handler and holds Shared only weakly; once every
  // other owner is gone, the handler clears nothing.
  timer->async_wait([timer, shared = std::weak_ptr<Shared>(shared_)](const boost::system::error_code&) {
    if (auto alive = shared.lock()) {
      std::lock_guard lock(alive->mutex);
      alive->reads.clear();
    }
  });
}

std::optional<Result<OrderedJson>> StartReads::take(std::string_view command, std::span<const Json> args,
                                                    bool may_wait) {
  Shared& s = *shared_;
  auto same_call = [&](const std::string& c, const std::vector<Json>& a) {
    return c == command && std::equal(a.begin(), a.end(), args.begin(), args.end());
  };
  std::unique_lock lock(s.mutex);
  // Waits only while the read under way is this same call. A call whose read has not begun, or has
  // ended without an answer, goes on at once and finds nothing.
  if (may_wait)
    s.changed.wait(lock, [&] { return !s.under_way || !same_call(s.under_way->first, s.under_way->second); });
  auto it = std::find_if(s.reads.begin(), s.reads.end(), [&](const Read& r) { return same_call(r.command, r.args); });
  if (it == s.reads.end()) return std::nullopt;
  Read read = std::move(*it);
  // Erased so the answer is taken once; a second identical call reads afresh.
  s.reads.erase(it);
  lock.unlock();
  // The stamps are checked outside the lock, so stat never runs while the worker waits on the
  // mutex.
  if (!unchanged(read)) return std::nullopt;
  return std::move(read.answer);
}

}  // namespace vostrel::app
