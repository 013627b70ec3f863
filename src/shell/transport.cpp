/*
 * Turns the page's messages into calls on the program's commands or platform services, and shapes
 * their answers for the way back. receive sorts each message. Chunks from the local page go to
 * store_chunk, which gathers long texts in incoming_, and colour-scheme reports go to the backend.
 * Calls have their chunk references replaced by join_chunks, then pass the grant's admission
 * check, then go to call_service for "plugin:" names or to the command handler for any other name.
 * On the way out, outgoing parks long string answers in outgoing_ and sends a reference in their
 * place, and take_chunk then hands out their slices.
 */
#include "shell/transport.h"

#include <algorithm>

#include "common/large_text.h"
#include "common/utf8.h"
#include "shell/commands.h"

namespace vostrel::shell {
namespace {

Error malformed() { return fail("malformed message"); }

Error not_found(std::string_view cmd) { return fail("command " + std::string(cmd) + " not found"); }

// Looks up `key` without inserting it. An absent key gives a shared static null, so the returned
// reference stays valid after the call and callers test its type rather than whether it exists.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

}  // namespace

Transport::Transport(const config::Context& context, CommandHandler handler, Services services, Backend& backend,
                     TransportLimits limits, Clock clock)
    : context_(context),
      handler_(std::move(handler)),
      services_(std::move(services)),
      backend_(backend),
      limits_(limits),
      clock_(std::move(clock)) {}

// A request for a chunk differs from an incoming chunk only by its missing `text`; a `cmd` makes
// the message a call instead.
bool Transport::asks_for_chunk(const Json& message) {
  return message.is_object() && message.contains("chunk") && !message.contains("text") && !message.contains("cmd");
}

// Refuses a page that is not local, an unknown or non-string id, and an index at or past the
// number of cuts.
void Transport::take_chunk(const Json& message, bool local, const std::function<void(Result<std::string_view>)>& out) {
  const Json& id = member(message, "chunk");
  const Json& index = member(message, "index");
  auto it = id.is_string() ? outgoing_.find(id.get_ref<const std::string&>()) : outgoing_.end();
  if (!local || it == outgoing_.end() || !index.is_number_unsigned() ||
      index.get<std::uint64_t>() >= it->second.cuts.size()) {
    return out(malformed());
  }
  auto& answer = it->second;
  const std::size_t i = index.get<std::size_t>();
  // The slice for index i runs from the previous cut (0 for the first) to cuts[i]: with cuts {4,
  // 9, 12}, index 1 gives the five bytes from 4 to 9.
  const std::size_t from = i == 0 ? 0 : answer.cuts[i - 1];
  out(std::string_view(answer.text).substr(from, answer.cuts[i] - from));
  // `out` runs before the erase, so the string_view it receives must not be kept past the call.
  // `left` counts takes, not distinct indexes, so each index is expected to be asked for once.
  if (--answer.left == 0) outgoing_.erase(it);
}

// Ids are "a" plus a running counter (a1, a2, ...), so no two held answers share an id during the
// transport's life. The count in the reference tells the page how many chunk requests to make.
OrderedJson Transport::hold_for_page(std::string text, std::chrono::steady_clock::time_point now) {
  const std::string id = "a" + std::to_string(++outgoing_count_);
  auto cuts = utf8_cuts(text, limits_.answer_chunk);
  const std::size_t count = cuts.size();
  outgoing_[id] = Outgoing{std::move(text), std::move(cuts), count, now};
  OrderedJson reference = OrderedJson::object();
  reference[kChunksKey] = id;
  reference["count"] = count;
  return reference;
}

// Held answers older than answer_kept are swept on every outgoing answer, errors included, so an
// abandoned answer lasts only until the next answer after it expires.
Result<OrderedJson> Transport::outgoing(Result<OrderedJson> answer) {
  const auto now = clock_();
  std::erase_if(outgoing_, [&](const auto& entry) { return now - entry.second.made > limits_.answer_kept; });
  if (!answer.ok()) return answer;
  // Only strings longer than answer_chunked_above bytes are held; numbers, arrays and short
  // strings pass unchanged.
  const auto is_long = [&](const OrderedJson& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() > limits_.answer_chunked_above;
  };
  if (is_long(*answer)) return hold_for_page(std::move(answer->get_ref<std::string&>()), now);
  // Only members one level deep are replaced; long strings inside arrays or deeper objects stay
  // inline.
  if (answer->is_object()) {
    for (auto& [key, value] : answer->items()) {
      if (is_long(value)) value = hold_for_page(std::move(value.get_ref<std::string&>()), now);
    }
  }
  return answer;
}

// Chunks of one text come in index order; the first starts it afresh, so what
// a page that went away left under the same id is dropped.
Result<Json> Transport::store_chunk(Json& message) {
  const Json& id = member(message, "chunk");
  const Json& index = member(message, "index");
  const Json& text_member = member(message, "text");
  if (!id.is_string() || !index.is_number_unsigned() || !text_member.is_string()) return malformed();
  const std::uint64_t i = index.get<std::uint64_t>();
  // try_emplace makes an empty entry for a new id, and since `next` starts at 0, only index 0 can
  // continue it.
  auto [it, added] = incoming_.try_emplace(id.get<std::string>());
  Incoming& held = it->second;
  if (i == 0) held = Incoming{};
  // A gap or a repeated index drops everything gathered under this id, so a later call naming it
  // fails in join_chunks.
  if (i != held.next) {
    incoming_.erase(it);
    return malformed();
  }
  const auto& text = text_member.get_ref<const std::string&>();
  std::size_t total = text.size();
  // The cap counts every text still being gathered under any id, this one's included, plus the new
  // chunk: with max_message 10, held texts of 4 and 3 bytes and a new 4-byte chunk, 11 exceeds it
  // and all of them are dropped.
  for (const auto& [name, chunks] : incoming_) total += chunks.text.size();
  if (total > limits_.max_message) {
    incoming_.clear();
    return fail("message too long");
  }
  // The first chunk tells the whole text's length: room for all of it now
  // spares copying what came so far each time the text outgrows its buffer.
  const Json& length = member(message, "length");
  // Since index 0 has just reset this entry, total minus this chunk is what other ids hold. The
  // reservation is capped by the room left: with max_message 100 and 30 held elsewhere, a claimed
  // length of 500 reserves 70.
  if (i == 0 && length.is_number_unsigned()) {
    reserve_large_text(held.text,
                       std::min<std::size_t>(length.get<std::uint64_t>(), limits_.max_message - (total - text.size())));
  }
  held.text += text;
  held.next++;
  // A stored chunk is acknowledged with null.
  return Json(nullptr);
}

// Puts every text sent in chunks back in its place; false when a reference is
// malformed or names a text whose chunks did not all come.
bool Transport::join_chunks(Json& value) {
  // Walks arrays and objects to any depth, replacing each reference in place; the first failure
  // stops the walk.
  if (value.is_array()) {
    for (auto& item : value)
      if (!join_chunks(item)) return false;
    return true;
  }
  if (!value.is_object()) return true;
  if (value.contains(kChunksKey)) {
    const Json& id = value[kChunksKey];
    const Json& count = member(value, "count");
    // A reference must have exactly its two keys. An object that has kChunksKey and any other key
    // is refused rather than treated as ordinary data.
    if (value.size() != 2 || !id.is_string() || !count.is_number_unsigned()) return false;
    auto it = incoming_.find(id.get_ref<const std::string&>());
    if (it == incoming_.end()) return false;
    // The text is whole only when the number of chunks received equals `count`. The entry is
    // erased either way, so each gathered text can be named by one reference only.
    const bool whole = it->second.next == count.get<std::uint64_t>();
    if (whole) value = Json(std::move(it->second.text));
    incoming_.erase(it);
    return whole;
  }
  for (auto& [key, item] : value.items())
    if (!join_chunks(item)) return false;
  return true;
}

Result<Json> Transport::follow_color_scheme(const Json& message) {
  const Json& scheme = member(message, "colorScheme");
  // Anything but these two exact strings is refused, an absent member included.
  if (scheme != "light" && scheme != "dark") return malformed();
  backend_.set_color_scheme(scheme == "dark" ? ColorScheme::Dark : ColorScheme::Light);
  return Json(nullptr);
}

void Transport::receive(Json message, bool local, Reply reply) {
  if (!message.is_object()) return reply(malformed());
  // The transport's own messages, which only the program's page sends.
  if (message.contains("chunk") && !message.contains("cmd")) {
    // Chunk and colour messages are told from calls by lacking `cmd`; from a page that is not
    // local they are refused, while calls from it go on to admission.
    return reply(local ? Result<OrderedJson>(store_chunk(message)) : Result<OrderedJson>(malformed()));
  }
  if (message.contains("colorScheme") && !message.contains("cmd")) {
    return reply(local ? Result<OrderedJson>(follow_color_scheme(message)) : Result<OrderedJson>(malformed()));
  }
  const Json& name = member(message, "cmd");
  if (!name.is_string()) return reply(malformed());
  const std::string cmd = name.get<std::string>();
  // `args` is moved out and the rest of the message is freed at once, so a long text in the call
  // is held only once. Missing or non-object args become an empty object.
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  if (!args.is_object()) args = Json::object();
  message = Json();
  // Chunked texts are joined before admission, so the handler always sees plain strings.
  if (!join_chunks(args)) return reply(malformed());

  const auto& label = context_.windows.front().label;
  // Both label fields of the caller are the first window's label; admission also sees whether the
  // page is local.
  if (auto admitted = config::admit(context_.grant, cmd, config::Caller{label, label, local}); !admitted) {
    return reply(fail(admitted.error()));
  }
  // The name is split at the first bar after the 7-character "plugin:" prefix:
  // "plugin:dialog|open" gives service "dialog" and name "open"; without a bar it is not found.
  if (cmd.starts_with("plugin:")) {
    const auto bar = cmd.find('|');
    if (bar == std::string::npos) return reply(not_found(cmd));
    return call_service(std::string_view(cmd).substr(7, bar - 7), std::string_view(cmd).substr(bar + 1), args,
                        std::move(reply));
  }
  // A missing handler or one that declines the name gives not found; a handler that accepts it
  // answers the reply itself.
  if (!handler_ || !handler_(cmd, std::move(args), reply)) reply(not_found(cmd));
}

// Serves the platform services directly. Any service or name not matched below ends as not found
// under its full "plugin:" name.
void Transport::call_service(std::string_view service, std::string_view name, const Json& args, Reply reply) {
  const std::string full = "plugin:" + std::string(service) + "|" + std::string(name);
  if (service == "window") {
    auto answer = window_command(backend_, name, args, context_.windows.front().label);
    return reply(answer ? Result<OrderedJson>(std::move(*answer)) : Result<OrderedJson>(not_found(full)));
  }
  if (service == "event" && (name == "listen" || name == "unlisten")) {
    const Json& event = member(args, "event");
    if (!event.is_string()) return reply(fail("invalid args `event` for command `" + std::string(name) + "`"));
    int& count = listened_[event.get<std::string>()];
    // Listeners are counted per event name and unlisten never takes a count below zero, so
    // is_listened turns false only after as many unlistens as listens.
    count = name == "listen" ? count + 1 : std::max(0, count - 1);
    return reply(OrderedJson(nullptr));
  }
  if (service == "dialog") {
    const Json& given = member(args, "options");
    const Json options = given.is_object() ? given : Json::object();
    if (name == "open" || name == "save") {
      auto dialog = name == "open" ? open_dialog_from(options) : save_dialog_from(options);
      // The dialog is copied into the callback so the answer can be shaped from the same options
      // when the backend reports the chosen paths, possibly later.
      return backend_.file_dialog(dialog, [dialog, reply = std::move(reply)](std::vector<std::filesystem::path> paths) {
        reply(chosen_paths_answer(dialog, paths));
      });
    }
    if (name == "message") {
      return backend_.message_dialog(message_dialog_from(args),
                                     [reply = std::move(reply)](bool yes) { reply(OrderedJson(yes)); });
    }
    return reply(not_found(full));
  }
  if (service == "opener" && name == "open_url") {
    const Json& url = member(args, "url");
    if (!url.is_string()) return reply(fail("invalid args `url` for command `open_url`"));
    // The grant decides which URLs may go to the system; a refused one is answered with the
    // grant's own reason.
    if (auto ok = config::check_opener_url(context_.grant, url.get_ref<const std::string&>()); !ok) {
      return reply(fail(ok.error()));
    }
    backend_.open_with_system(url.get<std::string>());
    return reply(OrderedJson(nullptr));
  }
  // Restart is served only when a relaunch function was supplied; otherwise it falls through to
  // not found.
  if (service == "process" && name == "restart" && services_.relaunch) return reply(services_.relaunch());
  if (service == "updater") {
    // The supplied update functions take over the reply and answer it themselves.
    if (name == "check" && services_.update_check) return services_.update_check(std::move(reply));
    if (name == "download_and_install" && services_.update_download_and_install) {
      return services_.update_download_and_install(std::move(reply));
    }
    return reply(not_found(full));
  }
  // App names other than these four fall through to not found.
  if (service == "app") {
    const auto& package = context_.package;
    if (name == "version") return reply(OrderedJson(package.version));
    if (name == "name") return reply(OrderedJson(package.name));
    if (name == "identifier") return reply(OrderedJson(context_.identifier));
    if (name == "supports_multiple_windows") return reply(OrderedJson(false));
  }
  reply(not_found(full));
}

// An event unlistened down to zero stays in the map with count 0, which reads as not listened.
bool Transport::is_listened(std::string_view event) const {
  auto it = listened_.find(event);
  return it != listened_.end() && it->second > 0;
}

}  // namespace vostrel::shell
