#include <gtest/gtest.h>

#include <set>

#include <boost/asio/io_context.hpp>

#include "app/command_table.h"

namespace vostrel::app {
namespace {

class FakeApp : public AppHandle {
 public:
  Result<std::filesystem::path> config_dir() const override {
    if (dir.empty()) return fail("unknown path");
    return std::filesystem::path(dir);
  }
  Result<void> emit(std::string_view, const OrderedJson&) override { return {}; }
  boost::asio::any_io_executor executor() override { return io.get_executor(); }
  std::string dir = "/tmp/cfg/com.vostrel.app";
  boost::asio::io_context io;
};

Result<Json> call(std::string_view name, const Json& args, AppHandle& app) {
  std::optional<Result<Json>> answer;
  const bool handled = invoke_handler(name, args, [&](Result<Json> r) { answer = std::move(r); }, Host{&app, nullptr});
  if (!handled) return fail("not handled");
  EXPECT_TRUE(answer.has_value());
  return answer ? *answer : Result<Json>(fail("no answer"));
}

TEST(CommandTable, NamesMatchExactly) {
  FakeApp app;
  EXPECT_EQ(*call("get_config_dir", Json::object(), app), Json("/tmp/cfg/com.vostrel.app"));
  for (const char* name : {"GET_CONFIG_DIR", "get_config_dir ", "getConfigDir", "", "get-config-dir"}) {
    EXPECT_EQ(call(name, Json::object(), app).error(), "not handled") << name;
  }
}

TEST(CommandTable, ConfigDirFailureIsBare) {
  FakeApp app;
  app.dir.clear();
  EXPECT_EQ(call("get_config_dir", Json::object(), app).error(), "unknown path");
}

TEST(CommandTable, NamesAreUniqueAndTasksAreTheTwoServerCommands) {
  std::set<std::string> names;
  for (const auto& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    const std::string n = c.name;
    EXPECT_EQ(c.runs_as_task, n == "mcp_start" || n == "mcp_set_port") << n;
  }
}

TEST(ArgumentRules, TypesAndRanges) {
  struct Case {
    ArgType type;
    Json value;  // the argument object
    bool accepted;
  };
  const Json absent = Json::object();
  auto with = [](Json v) { return Json{{"k", std::move(v)}}; };
  const Case cases[] = {
      {ArgType::Text, with("x"), true},
      {ArgType::Text, with(nullptr), false},
      {ArgType::Text, with(5), false},
      {ArgType::Text, absent, false},
      {ArgType::OptionalTextOrNull, absent, true},
      {ArgType::OptionalTextOrNull, with(nullptr), true},
      {ArgType::OptionalTextOrNull, with(""), true},
      {ArgType::OptionalTextOrNull, with(1), false},
      {ArgType::Bool, with(true), true},
      {ArgType::Bool, with(1), false},
      {ArgType::Bool, with("true"), false},
      {ArgType::Port, with(0), true},
      {ArgType::Port, with(65535), true},
      {ArgType::Port, with(1000), true},
      {ArgType::Port, with(70000), false},
      {ArgType::Port, with(-1), false},
      {ArgType::Port, Json::parse(R"({"k": 4123.5})"), false},
      {ArgType::Port, Json::parse(R"({"k": 4123.0})"), false},
      {ArgType::Port, Json::parse(R"({"k": 4e3})"), false},
      {ArgType::Port, with("4123"), false},
      {ArgType::U64, Json::parse(R"({"k": 18446744073709551615})"), true},
      {ArgType::U64, with(-5), false},
      {ArgType::U64, Json::parse(R"({"k": 1.5})"), false},
      {ArgType::OptionalAny, absent, true},
      {ArgType::OptionalAny, with(Json::array({1, 2})), true},
      {ArgType::AccessMode, with("readOnly"), true},
      {ArgType::AccessMode, with("readWrite"), true},
      {ArgType::AccessMode, with("readonly"), false},
      {ArgType::AccessMode, with(nullptr), false},
      {ArgType::AccessMode, with(Json{{"readOnly", nullptr}}), true},
      {ArgType::AccessMode, with(Json{{"readOnly", 1}}), false},
      {ArgType::AccessMode, with(Json{{"readOnly", nullptr}, {"readWrite", nullptr}}), false},
  };
  for (const auto& c : cases) {
    auto r = take_argument(c.value, ArgSpec{"k", c.type}, "cmd");
    EXPECT_EQ(r.ok(), c.accepted) << c.value.dump() << " as type " << static_cast<int>(c.type);
    if (!r.ok()) {
      EXPECT_NE(r.error().find("`k`"), std::string::npos) << r.error();
      EXPECT_NE(r.error().find("cmd"), std::string::npos) << r.error();
    }
  }
}

TEST(ArgumentRules, AccessModeObjectFormReachesTheBodyAsItsName) {
  auto r = take_argument(Json{{"mode", {{"readOnly", nullptr}}}}, ArgSpec{"mode", ArgType::AccessMode}, "m");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Json("readOnly"));
}

TEST(ArgumentRules, MissingKeyIsNamedAndCaseMatters) {
  auto r = take_argument(Json{{"autostart", true}}, ArgSpec{"autoStart", ArgType::Bool}, "mcp_set_auto_start");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("missing required key autoStart"), std::string::npos) << r.error();
}

TEST(ArgumentRules, FirstBadArgumentStopsTheCall) {
  // Whichever commands exist: a row with two required text arguments names only the first when both are absent.
  FakeApp app;
  for (const auto& c : command_table()) {
    if (c.args.size() < 2 || c.args[0].type != ArgType::Text || c.args[1].type != ArgType::Text) continue;
    auto r = call(c.name, Json::object(), app);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(std::string("`") + c.args[0].key + "`"), std::string::npos) << r.error();
    EXPECT_EQ(r.error().find(std::string("`") + c.args[1].key + "`"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vostrel::app
