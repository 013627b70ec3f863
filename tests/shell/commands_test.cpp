// The page's window and dialog commands as typed backend calls.
#include "shell/commands.h"

#include <unistd.h>
#include <filesystem>

#include <gtest/gtest.h>

#include "shell/fake_backend.h"

namespace vostrel::shell {
namespace {

namespace fs = std::filesystem;

// What one command answered, plus the backend calls it made.
struct Run {
  Result<Json> answer;
  std::vector<std::string> calls;
};

// Clears the log first so calls holds only this command's lines; an empty optional, meaning an
// unknown name, becomes a failure reading "(no such command)".
Run run(FakeBackend& backend, std::string_view name, const Json& args = Json::object()) {
  backend.calls.clear();
  auto answer = window_command(backend, name, args, "main");
  return {answer ? *answer : Result<Json>(fail("(no such command)")), backend.calls};
}

TEST(WindowCommands, EachNameIsOneTypedCall) {
  struct Case {
    const char* name;
    Json args;
    Json answer;
    std::vector<std::string> calls;
  };
  // An empty calls list means only that no logging method of the fake ran; title, scale_factor,
  // size and position log nothing, so answers built from them show no calls.
  const Case cases[] = {
      {"set_title", {{"title", "notes.txt"}}, nullptr, {"set_title notes.txt"}},
      {"title", Json::object(), "vostrel", {}},
      {"minimize", Json::object(), nullptr, {"minimize"}},
      {"maximize", Json::object(), nullptr, {"maximize"}},
      {"unmaximize", Json::object(), nullptr, {"unmaximize"}},
      {"toggle_maximize", Json::object(), nullptr, {"state", "maximize"}},
      {"internal_toggle_maximize", Json::object(), nullptr, {"state", "state", "maximize"}},
      {"is_maximized", Json::object(), false, {"state"}},
      {"is_resizable", Json::object(), true, {"state"}},
      {"is_closable", Json::object(), true, {}},
      {"is_always_on_top", Json::object(), false, {}},
      {"scale_factor", Json::object(), 2, {}},
      {"inner_size", Json::object(), {{"width", 1200}, {"height", 800}}, {}},
      {"outer_position", Json::object(), {{"x", 20}, {"y", 40}}, {}},
      {"get_all_windows", Json::object(), Json::array({"main"}), {}},
      {"start_dragging", Json::object(), nullptr, {"start_dragging"}},
      {"close", Json::object(), nullptr, {"request_close"}},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    // Scale 2 shows in inner_size and outer_position: the fake's 600x400 size and 10,20 position
    // come back as 1200x800 and 20,40.
    backend.scale = 2;
    // Set so that internal_toggle_maximize goes on to maximize; the next test checks the case of a
    // window that cannot be resized.
    backend.window_state.resizable = true;
    auto r = run(backend, c.name, c.args);
    ASSERT_TRUE(r.answer.ok()) << c.name << ": " << r.answer.error();
    EXPECT_EQ(*r.answer, c.answer) << c.name;
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(WindowCommands, RefusesWhatCannotBeDone) {
  FakeBackend backend;
  // A title of the wrong type is refused with a message naming the argument, and no backend call
  // is made.
  EXPECT_EQ(run(backend, "set_title", {{"title", 5}}).answer.error(), "invalid args `title` for command `set_title`");
  EXPECT_TRUE(run(backend, "set_title").calls.empty());
  backend.can_drag = false;
  // A backend that cannot start dragging turns into an error answer rather than a silent no-op.
  EXPECT_EQ(run(backend, "start_dragging").answer.error(), "no button press to drag from");
  // A window that cannot be resized keeps its size on the title area's double click.
  backend.window_state.resizable = false;
  EXPECT_EQ(run(backend, "internal_toggle_maximize").calls, std::vector<std::string>{"state"});
  // set_size is not a known command, so the result is an empty optional rather than a failure.
  EXPECT_FALSE(window_command(backend, "set_size", Json::object(), "main").has_value());
  // With no window, a known command still answers, but with an error.
  backend.window = false;
  auto gone = window_command(backend, "title", Json::object(), "main");
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->error(), "window not found");
}

TEST(WindowCommands, DestroyWaitsUntilItsAnswerIsOnItsWay) {
  FakeBackend backend;
  // The answer comes back first and the destruction is only posted, so the page gets its answer
  // before the window goes.
  auto r = run(backend, "destroy");
  EXPECT_TRUE(r.answer.ok());
  EXPECT_TRUE(r.calls.empty()) << "nothing happens before the answer";
  backend.run_posted();
  EXPECT_EQ(backend.calls, std::vector<std::string>{"destroy_window"});
  // A second destroy after the window went does nothing.
  backend.calls.clear();
  // Run from posted work, as a later command would be, after the first destroy cleared the fake's
  // window flag.
  backend.post([&] { (void)window_command(backend, "destroy", Json::object(), "main"); });
  backend.run_posted();
  EXPECT_TRUE(backend.calls.empty());
}

class DialogOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per process id, with a real sub folder so defaultPath can name an existing
    // directory.
    dir_ = fs::temp_directory_path() / ("vostrel-dialogs-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(DialogOptions, OpenReadsItsOptionsAndIgnoresWrongTypes) {
  // Filter entries that are not objects are dropped, as are extensions that are not strings; a
  // defaultPath naming an existing folder becomes the starting folder.
  auto d = open_dialog_from(
      Json{{"title", "Pick"},
           {"multiple", true},
           {"defaultPath", (dir_ / "sub").string()},
           {"filters", Json::array({Json{{"name", "Text"}, {"extensions", {"txt", 5, "md"}}}, Json("not a filter")})}});
  EXPECT_EQ(d.mode, FileDialog::Mode::Open);
  EXPECT_EQ(d.title, "Pick");
  EXPECT_TRUE(d.multiple);
  EXPECT_EQ(d.folder, dir_ / "sub");
  EXPECT_TRUE(d.file.empty());
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Text");
  EXPECT_EQ(d.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));

  // Options of the wrong type count as not given instead of failing the call.
  auto odd = open_dialog_from(Json{{"directory", "yes"}, {"multiple", 1}, {"title", 3}, {"filters", "txt"}});
  EXPECT_EQ(odd.mode, FileDialog::Mode::Open);
  EXPECT_FALSE(odd.multiple);
  EXPECT_TRUE(odd.title.empty());
  EXPECT_TRUE(odd.filters.empty());

  auto folder = open_dialog_from(Json{{"directory", true}, {"defaultPath", (dir_ / "a.txt").string()}});
  EXPECT_EQ(folder.mode, FileDialog::Mode::OpenFolder);
  EXPECT_EQ(folder.file, dir_ / "a.txt") << "a path that is no folder is the file to select";
}

TEST_F(DialogOptions, SaveStartsInTheFolderOfItsDefaultPathWhenThereIsOne) {
  struct Case {
    fs::path given;
    fs::path folder;
    std::string name;
  };
  // An existing folder gives a folder and no name; a file in an existing folder gives both parts.
  // A file in a missing folder, or a bare name, gives only the name.
  const Case cases[] = {
      {dir_ / "sub", dir_ / "sub", ""},
      {dir_ / "sub" / "notes.txt", dir_ / "sub", "notes.txt"},
      {dir_ / "missing" / "notes.txt", "", "notes.txt"},
      {"notes.txt", "", "notes.txt"},
  };
  for (const auto& c : cases) {
    auto d = save_dialog_from(Json{{"defaultPath", c.given.string()}});
    EXPECT_EQ(d.mode, FileDialog::Mode::Save);
    EXPECT_EQ(d.folder, c.folder) << c.given;
    EXPECT_EQ(d.name, c.name) << c.given;
  }
}

TEST(DialogAnswers, NothingOnePathOrEveryPath) {
  FileDialog one;
  FileDialog many;
  many.multiple = true;
  // No choice answers null whatever multiple says; a single-choice dialog answers only the first
  // path, and a multiple one answers them all as an array.
  EXPECT_EQ(chosen_paths_answer(one, {}), OrderedJson(nullptr));
  EXPECT_EQ(chosen_paths_answer(many, {}), OrderedJson(nullptr));
  EXPECT_EQ(chosen_paths_answer(one, {"/a", "/b"}), OrderedJson("/a"));
  EXPECT_EQ(chosen_paths_answer(many, {"/a", "/b"}), OrderedJson::array({"/a", "/b"}));
  // A name that is not UTF-8 reaches the page in the form it gives back unchanged.
  EXPECT_EQ(chosen_paths_answer(one, {"/tmp/caf\xE9"}), OrderedJson(std::string("/tmp/caf\0E9", 11)));

  auto m = message_dialog_from(Json{
      {"message", "Sure?"}, {"kind", "warning"}, {"buttons", "YesNo"}, {"okLabel", "Go"}, {"cancelLabel", "Stay"}});
  EXPECT_EQ(m.text, "Sure?");
  EXPECT_EQ(m.kind, MessageDialog::Kind::Warning);
  EXPECT_TRUE(m.yes_no);
  EXPECT_EQ(m.yes_label, "Go");
  EXPECT_EQ(m.no_label, "Stay");
  // An unknown kind falls back to Info.
  EXPECT_EQ(message_dialog_from(Json{{"kind", "fatal"}}).kind, MessageDialog::Kind::Info);
}

}  // namespace
}  // namespace vostrel::shell
