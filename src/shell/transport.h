#pragma once
// The transport between the page and the host, apart from any toolkit: the
// messages of a call and its answer, long texts in chunks either way, the
// admission check, and the routing of a call to the program's commands or a
// platform service. A backend only turns the page's messages into JSON and
// answers back into the page's values, on its main thread.
//
// Messages from the page:
//   {cmd, args}               a call; answered {ok: true, value} or {ok: false, error}
//   {chunk: id, index, text}  one chunk of a long text that a later call names
//                             (the first, index 0, may tell the whole length)
//   {chunk: id, index}        asks for one chunk of a long answer
//   {colorScheme: "light" | "dark"}
//                             the page's colour scheme, which the window
//                             follows (Backend::set_color_scheme); answered
//                             {ok: true, value: null}
// A long text, either way, stands in its value as
//   {"vostrel:chunks": id, "count": n}
// and is put together from its n chunks, in index order. In an answer, that
// is the answer itself or a member of an answer that is an object.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_io.h"
#include "common/reply.h"
#include "common/result.h"
#include "common/sizes.h"
#include "config/context.h"
#include "shell/backend.h"

namespace vostrel::shell {

inline constexpr const char* kChunksKey = "vostrel:chunks";
// Values nested deeper than this are refused.
inline constexpr int kMaxMessageDepth = 256;

// The program's own commands: false when the name is not one of them.
// The arguments are handed over: a text in them may be a whole document.
using CommandHandler = std::function<bool(std::string_view name, Json&& args, Reply reply)>;

// Platform services the page may call besides the program's own commands.
struct Services {
  // Update service: check / download_and_install (null: admitted but not there).
  std::function<void(Reply)> update_check;
  std::function<void(Reply)> update_download_and_install;
  // Process service: replaces the running program with its (updated) self.
  std::function<Result<Json>()> relaunch;
};

struct TransportLimits {
  std::size_t max_message = sizes::kMaxPageMessage;
  std::size_t answer_chunked_above = sizes::kAnswerChunkedAbove;
  std::size_t answer_chunk = sizes::kAnswerChunk;
  // Chunks of an answer the page never took (it went away meanwhile) are dropped after this.
  std::chrono::steady_clock::duration answer_kept = std::chrono::seconds(60);
};

// Main thread only, like the backend that feeds it; a call's reply may come
// from any thread, and the backend hops back before it calls `outgoing`.
class Transport {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  Transport(const config::Context& context, CommandHandler handler, Services services, Backend& backend,
            TransportLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

  // A message asking for a chunk of a long answer, which `take_chunk` answers.
  static bool asks_for_chunk(const Json& message);
  // Hands one chunk of a long answer to `out` without copying it; the answer
  // is let go once its last chunk is taken. `local`: the page is the
  // program's, from our origin.
  void take_chunk(const Json& message, bool local, const std::function<void(Result<std::string_view>)>& out);

  // Every other message: a call or a chunk of a long text. `reply` is
  // answered exactly once, a call's maybe later and from another thread.
  void receive(Json message, bool local, Reply reply);

  // An answer on its way to the page: a long text (the answer, or a member
  // of an object answer) is held for the page to take in chunks, and its
  // reference goes in its place.
  Result<OrderedJson> outgoing(Result<OrderedJson> answer);

  // Whether the page listens to `event` (it says so through the event service).
  bool is_listened(std::string_view event) const;

 private:
  struct Incoming {
    std::string text;
    std::uint64_t next = 0;  // index of the chunk that comes next
  };
  struct Outgoing {
    std::string text;
    std::vector<std::size_t> cuts;  // end of each chunk
    std::size_t left;               // chunks not yet taken
    std::chrono::steady_clock::time_point made;
  };

  // Holds `text` for the page to take in chunks; answers its reference.
  OrderedJson hold_for_page(std::string text, std::chrono::steady_clock::time_point now);
  Result<Json> store_chunk(Json& message);
  Result<Json> follow_color_scheme(const Json& message);
  bool join_chunks(Json& value);
  void call_service(std::string_view service, std::string_view name, const Json& args, Reply reply);

  const config::Context& context_;
  CommandHandler handler_;
  Services services_;
  Backend& backend_;
  TransportLimits limits_;
  Clock clock_;

  std::map<std::string, Incoming, std::less<>> incoming_;
  std::map<std::string, Outgoing, std::less<>> outgoing_;
  std::uint64_t outgoing_count_ = 0;
  std::map<std::string, int, std::less<>> listened_;  // event name -> listeners in the page
};

}  // namespace vostrel::shell
