#include "platform/env.h"

#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

extern char** environ;

namespace platform::env {

namespace {

// getenv, setenv and environ are not safe against each other; every access of ours goes
// through this lock.
std::mutex g_environment_mutex;

// The host's own search path. Its Linux list (/usr/bin:/bin) means nothing to a Windows program,
// but the host side of a process needs it: the sanitizers find their symbolizer through it and
// host tools (Xvfb, xdotool) are started by it. So the Windows view never sees this exact
// spelling, children still inherit it (host_variables), and the Windows `Path` lives beside it
// under its own spelling.
constexpr std::string_view kHostSearchPath = "PATH";

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool host_only(std::string_view entry_name) { return entry_name == kHostSearchPath; }

// The spelling under which `name` is in the environment: the exact one when present, else the
// first entry that matches without case. The host's own variables are not found.
std::optional<std::string> find_name_locked(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::string exact(name);
  if (!host_only(exact) && ::getenv(exact.c_str())) return exact;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view entry_name = text.substr(0, text.find('='));
    if (!host_only(entry_name) && path::equal_names(entry_name, name)) return std::string(entry_name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  std::lock_guard lock(g_environment_mutex);
  const auto real = find_name_locked(name);
  if (!real) return std::nullopt;
  return std::string(::getenv(real->c_str()));
}

void set(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return;  // the host cannot hold such a name; Windows refuses it too
  std::lock_guard lock(g_environment_mutex);
  std::string real = find_name_locked(name).value_or(std::string(name));
  if (host_only(real)) real = kWindowsSearchPath;  // never overwrites the host's own variable
  ::setenv(real.c_str(), std::string(value).c_str(), 1);
}

void unset(std::string_view name) {
  std::lock_guard lock(g_environment_mutex);
  // Windows holds one variable per name; the host may hold several spellings: remove them all.
  while (const auto real = find_name_locked(name)) ::unsetenv(real->c_str());
}

std::vector<std::pair<std::string, std::string>> all() {
  std::lock_guard lock(g_environment_mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || host_only(text.substr(0, eq))) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> host_variables() {
  std::lock_guard lock(g_environment_mutex);
  std::vector<std::pair<std::string, std::string>> out;
  const std::string name(kHostSearchPath);
  if (const char* value = ::getenv(name.c_str())) out.emplace_back(name, value);
  return out;
}

std::string expand(std::string_view text) {
  // The rules of ExpandEnvironmentStrings: "%NAME%" with a known NAME becomes its value; for an
  // unknown NAME (or a % without a partner) the % is copied and the scan goes on after it, so
  // the closing % may open the next reference.
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('%', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      if (auto value = get(text.substr(open + 1, close - open - 1))) {
        out += *value;
        pos = close + 1;
        continue;
      }
    }
    out += '%';
    pos = open + 1;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace platform::env
