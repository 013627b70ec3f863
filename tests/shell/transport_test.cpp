// The transport between the page and the host, without a window: calls, long
// texts in chunks either way, the admission check and the services, with a
// backend that records what reaches it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/fake_backend.h"
#include "shell/transport.h"

namespace vostrel::shell {
namespace {

using namespace std::chrono_literals;

// What a reply answered, and how often.
struct Answer {
  // Stays empty until the reply runs; a second call would overwrite the first result, which is why
  // times is counted separately.
  std::optional<Result<OrderedJson>> got;
  // Lets send() insist that every message gets exactly one answer, neither none nor two.
  int times = 0;
  // The callback captures this Answer by pointer, so it must be called while the Answer is alive;
  // send() and the round-trip test only use it while the Answer is still in scope.
  Reply reply() {
    return [this](Result<OrderedJson> r) {
      ++times;
      got.emplace(std::move(r));
    };
  }
  // Gives the same placeholder for a success and for no answer, so a test comparing against an
  // expected failure text still fails with a readable message.
  std::string error() const { return got && !got->ok() ? got->error() : "(no error)"; }
};

class TransportTest : public ::testing::Test {
 protected:
  // Every transport a test makes shares this context and the one fake backend, so backend_.calls
  // and backend_.chosen persist across make() calls unless a test clears them.
  TransportTest() : context_(config::build_app_context(nullptr, {})) {}

  // The handler answers only "echo" (its arguments back) and "read_file" (read_back_) and returns
  // false for any other name, leaving it to the transport; handled_ records the arguments after
  // any chunk references in them have been replaced by their texts.
  Transport& make(TransportLimits limits = {}, Services services = {}) {
    auto handler = [this](std::string_view name, Json&& args, Reply reply) {
      if (name != "echo" && name != "read_file") return false;
      handled_.push_back(args);
      reply(name == "echo" ? OrderedJson(args) : OrderedJson(read_back_));
      return true;
    };
    // emplace destroys any earlier transport first, so a second make() starts with no chunks, no
    // held answers and no listeners; the clock reads now_, so tests move time by hand.
    transport_.emplace(context_, handler, std::move(services), backend_, limits, [this] { return now_; });
    return *transport_;
  }

  // Sends one message and hands back its answer, which every message here gets at once.
  Result<OrderedJson> send(const Json& message, bool local = true) {
    // The Answer lives on this frame, so the reply must run before receive() returns; every
    // message in these tests is answered that way.
    Answer answer;
    transport_->receive(message, local, answer.reply());
    EXPECT_EQ(answer.times, 1) << message.dump();
    // A missing answer becomes a failure rather than an empty optional, so callers can always call
    // error() or dereference.
    return answer.got ? *answer.got : Result<OrderedJson>(fail("(no answer)"));
  }

  // Builds a chunk request from the id found under kChunksKey in a reference the transport sent
  // out, and checks asks_for_chunk() recognises it before taking it.
  Result<std::string> take(const OrderedJson& reference, std::uint64_t index, bool local = true) {
    const Json message{{"chunk", reference[kChunksKey]}, {"index", index}};
    EXPECT_TRUE(Transport::asks_for_chunk(message));
    std::optional<Result<std::string>> out;
    transport_->take_chunk(message, local, [&](Result<std::string_view> chunk) {
      // The chunk's text is copied into a std::string inside the callback, where the view is used,
      // so nothing outside holds the view.
      out.emplace(chunk ? Result<std::string>(std::string(*chunk)) : Result<std::string>(fail(chunk.error())));
    });
    EXPECT_TRUE(out.has_value());
    return out ? *out : Result<std::string>(fail("(no chunk)"));
  }

  // An incoming piece of a long text: the id names the text, and indices must go 0, 1, 2 and so
  // on.
  static Json chunk(const std::string& id, std::uint64_t index, const std::string& text) {
    return Json{{"chunk", id}, {"index", index}, {"text", text}};
  }
  // Stands in an argument for a whole text that was sent as count chunks under id.
  static Json reference(const std::string& id, std::uint64_t count) { return Json{{kChunksKey, id}, {"count", count}}; }

  config::Context context_;
  FakeBackend backend_;
  std::optional<Transport> transport_;
  std::vector<Json> handled_;
  std::string read_back_;
  // Starts at the clock's zero point; only the answer-expiry test moves it.
  std::chrono::steady_clock::time_point now_{};
};

// Arguments reach the command unchanged when they are an object, and as an empty object when they
// are an array or absent.
TEST_F(TransportTest, RoutesACallToTheCommandsAndAnswersOnce) {
  make();
  auto r = send(Json{{"cmd", "echo"}, {"args", {{"a", 1}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, OrderedJson({{"a", 1}}));
  // Arguments that are not an object count as none.
  EXPECT_EQ(*send(Json{{"cmd", "echo"}, {"args", Json::array({1})}}), OrderedJson::object());
  EXPECT_EQ(*send(Json{{"cmd", "echo"}}), OrderedJson::object());
}

TEST_F(TransportTest, RefusesMalformedMessagesAndUnknownNames) {
  make();
  // Names are matched exactly and case-sensitively; a plugin name without a '|' is refused by the
  // admission check rather than reported as not found, and a JSON text in a string is not parsed
  // into a message.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({"echo"}), "malformed message"},
      {Json("{\"cmd\":\"echo\"}"), "malformed message"},  // JSON text is no message
      {Json{{"cmd", 5}}, "malformed message"},
      {Json{{"args", Json::object()}}, "malformed message"},
      {Json{{"cmd", "no_such_command"}}, "command no_such_command not found"},
      {Json{{"cmd", "ECHO"}}, "command ECHO not found"},
      {Json{{"cmd", "plugin:window"}}, "Command plugin:window not allowed by ACL"},
  };
  for (const auto& [message, error] : cases) {
    auto r = send(message);
    ASSERT_FALSE(r.ok()) << message.dump();
    EXPECT_EQ(r.error(), error) << message.dump();
  }
  // None of the refused messages reaches the command handler.
  EXPECT_TRUE(handled_.empty());
}

// A message that is not local is refused even for a command the local page may call; among plugin
// commands only is_maximized is admitted here.
TEST_F(TransportTest, AdmitsOnlyWhatTheGrantAdmits) {
  make();
  struct Case {
    const char* cmd;
    bool local;
    std::string error;  // empty: admitted
  } cases[] = {
      {"echo", true, ""},
      {"echo", false, "Command echo not allowed by ACL"},
      {"plugin:window|is_maximized", true, ""},
      {"plugin:window|is_maximized", false, "Command plugin:window|is_maximized not allowed by ACL"},
      {"plugin:window|set_size", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:process|exit", true, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:opener|open_path", true, "Command plugin:opener|open_path not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = send(Json{{"cmd", c.cmd}}, c.local);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.cmd << (c.local ? " local" : " remote");
  }
  // Only the local echo reached the handler, and only the local is_maximized reached the backend,
  // as its "state" call.
  EXPECT_EQ(handled_.size(), 1u);
  EXPECT_EQ(backend_.calls, std::vector<std::string>{"state"}) << "only the admitted call reaches the window";
}

TEST_F(TransportTest, PutsTextsSentInChunksBackInTheirPlaces) {
  make();
  // The first chunk ends partway through a multi-byte character that the second chunk completes;
  // the pieces are joined as bytes, so the character comes out whole.
  ASSERT_TRUE(send(chunk("p1", 0, "ab\xC3")).ok());
  ASSERT_TRUE(send(chunk("p1", 1,
                         "\xA9"
                         "cd"))
                  .ok());
  ASSERT_TRUE(send(chunk("p2", 0, "xyz")).ok());
  // References are replaced wherever they stand in the arguments, including inside arrays, and
  // values beside them are left as they are.
  auto r = send(Json{{"cmd", "echo"},
                     {"args", {{"content", reference("p1", 2)}, {"list", Json::array({1, reference("p2", 1)})}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(handled_.back(), Json({{"content",
                                    "ab\xC3\xA9"
                                    "cd"},
                                   {"list", Json::array({1, "xyz"})}}));
  // A text is handed over once: the same reference again names nothing.
  EXPECT_EQ(send(Json{{"cmd", "echo"}, {"args", {{"content", reference("p1", 2)}}}}).error(), "malformed message");
}

TEST_F(TransportTest, RefusesChunksThatDoNotMakeAWholeText) {
  struct Case {
    const char* label;
    std::vector<Json> chunks;
    Json reference;
  };
  // Each case uses a fresh transport so chunks left from one case cannot complete another; every
  // mismatch between what arrived and what the reference claims gives "malformed message" and
  // never calls the handler.
  const Case cases[] = {
      {"never sent", {}, reference("p1", 1)},
      {"fewer chunks than counted", {chunk("p1", 0, "a"), chunk("p1", 1, "b")}, reference("p1", 3)},
      {"more chunks than counted", {chunk("p1", 0, "a"), chunk("p1", 1, "b")}, reference("p1", 1)},
      {"no count", {chunk("p1", 0, "a")}, Json{{kChunksKey, "p1"}}},
      {"id not a text", {chunk("p1", 0, "a")}, Json{{kChunksKey, 1}, {"count", 1}}},
      {"more than a reference", {chunk("p1", 0, "a")}, Json{{kChunksKey, "p1"}, {"count", 1}, {"x", 1}}},
  };
  for (const auto& c : cases) {
    make();
    for (const auto& m : c.chunks) ASSERT_TRUE(send(m).ok()) << c.label;
    auto r = send(Json{{"cmd", "echo"}, {"args", {{"content", c.reference}}}});
    EXPECT_EQ(r.ok() ? "(answered)" : r.error(), "malformed message") << c.label;
    EXPECT_TRUE(handled_.empty()) << c.label;
  }
}

TEST_F(TransportTest, TakesChunksInOrderOnlyAndStartsATextAfreshAtItsFirst) {
  make();
  // An id's first chunk must have index 0, and each later one the next index; a gap is refused.
  EXPECT_EQ(send(chunk("p1", 1, "b")).error(), "malformed message");  // no first chunk
  ASSERT_TRUE(send(chunk("p1", 0, "a")).ok());
  EXPECT_EQ(send(chunk("p1", 2, "c")).error(), "malformed message");  // one left out
  // What a page that went away left under an id goes when a new text starts under it.
  ASSERT_TRUE(send(chunk("p2", 0, "old")).ok());
  // Index 0 under an existing id drops what was held under it, so the reference with count 1 finds
  // only "new".
  ASSERT_TRUE(send(chunk("p2", 0, "new")).ok());
  ASSERT_TRUE(send(Json{{"cmd", "echo"}, {"args", {{"t", reference("p2", 1)}}}}).ok());
  EXPECT_EQ(handled_.back()["t"], "new");
  // A text that is not a string, an id that is not a string, a negative index or no index at all
  // are each refused.
  const std::vector<Json> malformed = {
      Json{{"chunk", "p3"}, {"index", 0u}, {"text", 5}}, Json{{"chunk", 3}, {"index", 0u}, {"text", "a"}},
      Json{{"chunk", "p3"}, {"index", -1}, {"text", "a"}}, Json{{"chunk", "p3"}, {"text", "a"}}};
  for (const auto& m : malformed) EXPECT_EQ(send(m).error(), "malformed message") << m.dump();
  // Only the program's page, from our origin, sends chunks.
  EXPECT_EQ(send(chunk("p4", 0, "a"), false).error(), "malformed message");
  EXPECT_EQ(send(Json{{"cmd", "echo"}, {"args", {{"t", reference("p4", 1)}}}}).error(), "malformed message");
}

TEST_F(TransportTest, TheWindowFollowsTheColourSchemeOfTheProgramsPage) {
  make();
  struct Case {
    Json message;
    bool local;
    std::string outcome;  // what reaches the backend, or the refusal
  };
  // Only the exact words "dark" and "light" from the local page reach the backend, answered with
  // null; the backend's call list is cleared per case so each check sees only that message's call.
  const Case cases[] = {
      {Json{{"colorScheme", "dark"}}, true, "color_scheme dark"},
      {Json{{"colorScheme", "light"}}, true, "color_scheme light"},
      {Json{{"colorScheme", "dark"}}, false, "malformed message"},
      {Json{{"colorScheme", true}}, true, "malformed message"},
      {Json{{"colorScheme", "Dark"}}, true, "malformed message"},
      {Json{{"colorScheme", nullptr}}, true, "malformed message"},
  };
  for (const auto& c : cases) {
    backend_.calls.clear();
    auto r = send(c.message, c.local);
    if (r.ok()) {
      EXPECT_EQ(*r, OrderedJson(nullptr));
      EXPECT_EQ(backend_.calls, std::vector<std::string>{c.outcome}) << c.message.dump();
    } else {
      EXPECT_EQ(r.error(), c.outcome) << c.message.dump() << " local " << c.local;
      EXPECT_TRUE(backend_.calls.empty()) << c.message.dump();
    }
  }
}

// The limit counts bytes held under all ids together: p1 holds 5 and p2 4, so a further 2 for p1
// makes 11, past 10.
TEST_F(TransportTest, RefusesChunksPastTheMostAMessageCarriesAndDropsWhatCame) {
  TransportLimits limits;
  limits.max_message = 10;
  make(limits);
  ASSERT_TRUE(send(chunk("p1", 0, "12345")).ok());
  ASSERT_TRUE(send(chunk("p2", 0, "1234")).ok());
  EXPECT_EQ(send(chunk("p1", 1, "67")).error(), "message too long");
  // The refusal drops every held text, not only the one that overflowed, so p2's complete text is
  // gone too.
  EXPECT_EQ(send(Json{{"cmd", "echo"}, {"args", {{"t", reference("p2", 1)}}}}).error(), "malformed message");
  // Room again for a whole message; a first chunk's length larger than that room is no failure.
  ASSERT_TRUE(send(Json{{"chunk", "p3"}, {"index", 0u}, {"text", "0123456789"}, {"length", 1u << 30}}).ok());
  ASSERT_TRUE(send(Json{{"cmd", "echo"}, {"args", {{"t", reference("p3", 1)}}}}).ok());
  EXPECT_EQ(handled_.back()["t"], "0123456789");
}

TEST_F(TransportTest, SendsALongAnswerInChunksWithoutSplittingACharacter) {
  TransportLimits limits;
  // Strings longer than 8 bytes are sent in chunks of at most 4 bytes; an answer of exactly 8 is
  // not longer and goes as it is.
  limits.answer_chunked_above = 8;
  limits.answer_chunk = 4;
  make(limits);
  // Short texts, other values and failures go as they are.
  EXPECT_EQ(*transport_->outgoing(OrderedJson("12345678")), OrderedJson("12345678"));
  // Only a string that is the whole answer is chunked; the same long string inside an array is
  // not, nor is a failure's text.
  EXPECT_EQ(*transport_->outgoing(OrderedJson::array({std::string(20, 'x')})),
            OrderedJson::array({std::string(20, 'x')}));
  EXPECT_EQ(transport_->outgoing(fail(std::string(20, 'x'))).error(), std::string(20, 'x'));

  const std::string text =
      "abc\xE2\x82\xAC"
      "defg\xF0\x9F\x98\x80!";  // a 3-byte and a 4-byte character on the cuts
  // The 15-byte text cuts to 3, 4, 3, 4 and 1 bytes: after "abc" a 4-byte cut would end inside the
  // 3-byte character, so the cut moves back to it, and the same happens before the 4-byte
  // character.
  auto sent = transport_->outgoing(OrderedJson(text));
  ASSERT_TRUE(sent.ok());
  ASSERT_TRUE(sent->is_object());
  const std::uint64_t count = (*sent)["count"].get<std::uint64_t>();
  // The reference holds exactly two members, the id under kChunksKey and the count.
  EXPECT_EQ(sent->size(), 2u);
  std::vector<std::string> chunks;
  // The page asks for every chunk at once; they may be taken in any order.
  for (std::uint64_t i = count; i-- > 0;) {
    auto c = take(*sent, i);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_LE(c->size(), 4u);
    // Taken last to first, each chunk is put at the front so the vector ends in text order.
    chunks.insert(chunks.begin(), *c);
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"abc",
                                              "\xE2\x82\xAC"
                                              "d",
                                              "efg", "\xF0\x9F\x98\x80", "!"}));
  // Let go once every chunk is taken.
  EXPECT_EQ(take(*sent, 0).error(), "malformed message");
}

// A record answer (a draft's text with where its journal goes on) keeps its
// other members as they are; its long text goes in chunks like a long answer.
TEST_F(TransportTest, SendsALongTextInsideAnObjectAnswerInChunks) {
  // Only the answer object's own string members longer than 4 bytes become references: "short" is
  // exactly 4, and the longer note sits one level down, so both stay.
  TransportLimits limits;
  limits.answer_chunked_above = 4;
  limits.answer_chunk = 3;
  make(limits);
  OrderedJson answer = OrderedJson::object();
  answer["text"] = "abcdefgh";
  answer["short"] = "abcd";
  answer["journal"] = OrderedJson{{"at", 32}, {"note", "long enough"}};
  auto sent = transport_->outgoing(std::move(answer));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ((*sent)["short"], "abcd");
  EXPECT_EQ((*sent)["journal"], (OrderedJson{{"at", 32}, {"note", "long enough"}})) << "only the answer's own members";
  const OrderedJson& reference = (*sent)["text"];
  ASSERT_TRUE(reference.is_object());
  std::string text;
  // With 3-byte chunks the 8-byte text comes back as "abc", "def" and "gh".
  for (std::uint64_t i = 0; i < reference["count"].get<std::uint64_t>(); ++i) text += *take(reference, i);
  EXPECT_EQ(text, "abcdefgh");
}

TEST_F(TransportTest, RefusesTakingAChunkThatIsNotThere) {
  TransportLimits limits;
  limits.answer_chunked_above = 2;
  limits.answer_chunk = 2;
  make(limits);
  // "abcdef" in 2-byte chunks gives indices 0 to 2, so index 3 is past the end.
  auto sent = transport_->outgoing(OrderedJson("abcdef"));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(take(*sent, 3).error(), "malformed message");
  EXPECT_EQ(take(*sent, 0, false).error(), "malformed message");  // not the program's page
  EXPECT_EQ(take(OrderedJson{{kChunksKey, "a99"}}, 0).error(), "malformed message");
  // The refused takes above released nothing: the first chunk is still there.
  EXPECT_EQ(*take(*sent, 0), "ab");
}

TEST_F(TransportTest, DropsAnAnswerThePageNeverTook) {
  TransportLimits limits;
  limits.answer_chunked_above = 2;
  limits.answer_chunk = 2;
  // An answer not fully taken within 60 seconds of being sent out is dropped.
  limits.answer_kept = 60s;
  make(limits);
  auto forgotten = transport_->outgoing(OrderedJson("abcdef"));
  now_ += 30s;
  auto recent = transport_->outgoing(OrderedJson("ghijkl"));
  // At 61 seconds the first answer is 61 seconds old and is dropped; the second is 31 seconds old
  // and kept, since the sweep only runs when outgoing() is next called.
  now_ += 31s;
  (void)transport_->outgoing(OrderedJson(nullptr));  // each answer looks for stale ones
  EXPECT_EQ(take(*forgotten, 0).error(), "malformed message");
  EXPECT_EQ(*take(*recent, 0), "gh");
}

TEST_F(TransportTest, CarriesALongTextThereAndBackThroughACall) {
  TransportLimits limits;
  limits.answer_chunked_above = 5;
  limits.answer_chunk = 3;
  make(limits);
  read_back_ = "0123456789";
  Answer answer;
  transport_->receive(Json{{"cmd", "read_file"}, {"args", {{"path", "/a"}}}}, true,
                      [&](Result<OrderedJson> r) { answer.reply()(transport_->outgoing(std::move(r))); });
  ASSERT_TRUE(answer.got && answer.got->ok());
  std::string whole;
  for (std::uint64_t i = 0; i < (**answer.got)["count"].get<std::uint64_t>(); i++) whole += *take(**answer.got, i);
  EXPECT_EQ(whole, read_back_);
}

TEST_F(TransportTest, CountsTheListenersOfEachEvent) {
  make();
  auto listen = [&](const char* how, const char* event) {
    return send(Json{{"cmd", std::string("plugin:event|") + how}, {"args", {{"event", event}}}});
  };
  // Two listens and one unlisten leave one listener; two more unlistens leave none, the second not
  // going below zero.
  ASSERT_TRUE(listen("listen", "a").ok());
  ASSERT_TRUE(listen("listen", "a").ok());
  ASSERT_TRUE(listen("unlisten", "a").ok());
  EXPECT_TRUE(transport_->is_listened("a"));
  ASSERT_TRUE(listen("unlisten", "a").ok());
  ASSERT_TRUE(listen("unlisten", "a").ok());  // never below none
  EXPECT_FALSE(transport_->is_listened("a"));
  ASSERT_TRUE(listen("listen", "a").ok());
  EXPECT_TRUE(transport_->is_listened("a"));
  EXPECT_FALSE(transport_->is_listened("b"));
  // A non-string event is refused with the command's short name, and emit is not a command here.
  EXPECT_EQ(send(Json{{"cmd", "plugin:event|listen"}, {"args", {{"event", 1}}}}).error(),
            "invalid args `event` for command `listen`");
  EXPECT_EQ(send(Json{{"cmd", "plugin:event|emit"}}).error(), "command plugin:event|emit not found");
}

TEST_F(TransportTest, HandsServiceCommandsToTheirServices) {
  int checks = 0;
  Services services;
  // Counts calls so the test can show the update check ran once, answering through the reply it is
  // given.
  services.update_check = [&](Reply reply) {
    ++checks;
    reply(OrderedJson(nullptr));
  };
  // The relaunch service's failure becomes the answer to plugin:process|restart unchanged.
  services.relaunch = [] { return Result<Json>(fail("cannot restart")); };
  make({}, services);
  // The fake dialogs answer with these paths: an open with multiple set gives an array, a save
  // gives a single string.
  backend_.chosen = {"/picked"};
  struct Case {
    Json message;
    Result<OrderedJson> answer;
  };
  // Commands without a case here are "not found" rather than refused, and an open_url with a file:
  // address is refused before it reaches the backend.
  const Case cases[] = {
      {{{"cmd", "plugin:app|version"}}, OrderedJson(config::kVersion)},
      {{{"cmd", "plugin:app|name"}}, OrderedJson("vostrel")},
      {{{"cmd", "plugin:app|identifier"}}, OrderedJson("com.vostrel.app")},
      {{{"cmd", "plugin:app|shell_version"}}, fail("command plugin:app|shell_version not found")},
      {{{"cmd", "plugin:window|is_maximized"}}, OrderedJson(false)},
      {{{"cmd", "plugin:window|current_monitor"}}, fail("command plugin:window|current_monitor not found")},
      {{{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"multiple", true}}}}}}, OrderedJson::array({"/picked"})},
      {{{"cmd", "plugin:dialog|save"}, {"args", {{"options", 5}}}}, OrderedJson("/picked")},
      {{{"cmd", "plugin:dialog|message"}, {"args", {{"message", "hi"}}}}, OrderedJson(true)},
      {{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://example.org/"}}}}, OrderedJson(nullptr)},
      {{{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "file:///etc/passwd"}}}},
       fail("Not allowed to open url file:///etc/passwd")},
      {{{"cmd", "plugin:opener|open_url"}}, fail("invalid args `url` for command `open_url`")},
      {{{"cmd", "plugin:opener|reveal_item_in_dir"}}, fail("command plugin:opener|reveal_item_in_dir not found")},
      {{{"cmd", "plugin:updater|check"}}, OrderedJson(nullptr)},
      {{{"cmd", "plugin:updater|download_and_install"}}, fail("command plugin:updater|download_and_install not found")},
      {{{"cmd", "plugin:process|restart"}}, fail("cannot restart")},
  };
  for (const auto& c : cases) {
    auto r = send(c.message);
    ASSERT_EQ(r.ok(), c.answer.ok()) << c.message.dump() << " " << (r.ok() ? r->dump() : r.error());
    if (r.ok()) {
      EXPECT_EQ(*r, *c.answer) << c.message.dump();
    } else {
      EXPECT_EQ(r.error(), c.answer.error()) << c.message.dump();
    }
  }
  EXPECT_EQ(checks, 1);
  // Only admitted, well-formed calls reach the backend, in the order sent; the refused address
  // never appears.
  EXPECT_EQ(backend_.calls, (std::vector<std::string>{"state", "file_dialog", "file_dialog", "message_dialog hi",
                                                      "open_with_system https://example.org/"}));
  ASSERT_EQ(backend_.file_dialogs.size(), 2u);
  EXPECT_TRUE(backend_.file_dialogs[0].multiple);
  // Options given as the number 5 count as none, so the save dialog keeps its defaults apart from
  // its mode.
  EXPECT_EQ(backend_.file_dialogs[1].mode, FileDialog::Mode::Save) << "options that are no object count as none";
  // Without a process service there is no restart.
  make();
  EXPECT_EQ(send(Json{{"cmd", "plugin:process|restart"}}).error(), "command plugin:process|restart not found");
}

}  // namespace
}  // namespace vostrel::shell
