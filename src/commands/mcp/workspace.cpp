#include "commands/mcp/workspace.h"

#include <system_error>
#include <vector>

namespace vostrel::mcp {

namespace fs = std::filesystem;

std::string to_slash_path(const fs::path& path) { return path_text(path); }

namespace {

// Follows every symbolic link of an absolute path, dangling ones included, so
// that what the file operation will reach is what gets tested. The part below
// the deepest existing folder is kept as written.
std::optional<fs::path> resolve_links(const fs::path& start) {
  std::vector<fs::path> todo;  // components still to walk, last one first
  auto push_all = [&](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& c : p.relative_path()) parts.push_back(c);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
  };
  push_all(start);
  fs::path done = start.root_path();
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    fs::path c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      done = done.has_relative_path() ? done.parent_path() : done;
      continue;
    }
    fs::path next = done / c;
    if (!missing) {
      std::error_code ec;
      auto st = fs::symlink_status(next, ec);
      if (ec || !fs::exists(st)) {
        missing = true;
      } else if (fs::is_symlink(st)) {
        if (++links > 40) return std::nullopt;
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) done = target.root_path();
        push_all(target);
        continue;
      }
    }
    done = std::move(next);
  }
  return done;
}

bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    while (i != inner.end() && i->empty()) ++i;
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

}  // namespace

Result<fs::path> resolve_workspace_path(const std::optional<fs::path>& workspace, std::string_view path) {
  if (!workspace) return fail(kNoWorkspaceText);
  const fs::path given{std::string(path)};
  const fs::path joined = given.is_absolute() ? given : *workspace / given;
  for (const auto& c : joined) {
    if (c == "..") return fail(kParentComponentText);
  }

  std::string w = to_slash_path(*workspace);
  while (!w.empty() && w.back() == '/') w.pop_back();
  const std::string t = to_slash_path(joined);
  if (!(t == w || (t.size() > w.size() && t.compare(0, w.size(), w) == 0 && t[w.size()] == '/'))) {
    return fail(kOutsideWorkspaceText);
  }

  // The text is inside; so must be what it leads to once links are followed.
  std::error_code ec;
  const fs::path abs_ws = fs::absolute(*workspace, ec);
  if (ec) return fail(kOutsideWorkspaceText);
  const fs::path abs_target = fs::absolute(joined, ec);
  if (ec) return fail(kOutsideWorkspaceText);
  auto real_ws = resolve_links(abs_ws);
  auto real_target = resolve_links(abs_target);
  if (!real_ws || !real_target || !within(*real_target, *real_ws)) return fail(kOutsideWorkspaceText);
  return joined;
}

Result<fs::path> resolve_workspace_path(const SharedSettings& settings, std::string_view path) {
  return resolve_workspace_path(settings.current_workspace(), path);
}

}  // namespace vostrel::mcp
