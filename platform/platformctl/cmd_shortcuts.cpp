// platformctl shortcuts [FOLDER]: every .lnk and .url file on the machine's drives (or below a
// Windows folder), with what it holds.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/shortcuts.h"

namespace platformctl {
namespace {

namespace fs = std::filesystem;
namespace sc = platform::shortcuts;

// A load failure is printed in parentheses in place of the fields and the walk goes on; the icon
// line appears only when a location is set.
void print_link(const std::string& path) {
  auto link = sc::load_link(path);
  if (!link) {
    std::printf("  (%s)\n", link.error().message.c_str());
    return;
  }
  std::printf("  target: %s\n  arguments: %s\n  working folder: %s\n  description: %s\n",
              link->target.c_str(), link->arguments.c_str(), link->working_directory.c_str(),
              link->description.c_str());
  if (!link->icon_location.empty()) {
    std::printf("  icon: %s,%d\n", link->icon_location.c_str(), link->icon_index);
  }
}

// Same pattern as print_link: failure in parentheses, icon line only when an icon file is set.
void print_url(const std::string& path) {
  auto shortcut = sc::load_internet_shortcut(path);
  if (!shortcut) {
    std::printf("  (%s)\n", shortcut.error().message.c_str());
    return;
  }
  std::printf("  url: %s\n", shortcut->url.c_str());
  if (!shortcut->icon_file.empty()) {
    std::printf("  icon: %s,%d\n", shortcut->icon_file.c_str(), shortcut->icon_index);
  }
}

int run_shortcuts(const std::vector<std::string>& args) {
  if (args.size() > 1) return fail("usage: platformctl shortcuts [FOLDER]", 2);
  auto machine = platform::Machine::current();
  if (!machine) return fail(machine.error().message);
  // The default top is the host folder of the machine's drives; FOLDER is mapped from its Windows
  // form to a host path instead.
  fs::path top = (*machine)->drives_dir();
  if (!args.empty()) {
    auto host = platform::to_host(args[0]);
    if (!host) return fail(host.error().message);
    top = *host;
  }
  std::error_code ec;
  int count = 0;
  // Errors go to ec rather than throwing: an error opening top or during the walk ends the loop
  // quietly, and the count so far is printed with exit code 0.
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    // The extension is lowercased, so ".LNK" and ".Url" match too.
    const std::string extension = platform::path::ascii_lower(it->path().extension().string());
    if (extension != ".lnk" && extension != ".url") continue;
    // The host path is mapped back to Windows form, which is what the loaders receive; files that
    // do not map are skipped and not counted.
    auto windows = platform::to_windows(**machine, it->path());
    if (!windows) continue;
    std::printf("%s\n", windows->c_str());
    extension == ".lnk" ? print_link(*windows) : print_url(*windows);
    ++count;
  }
  std::printf("%d shortcut(s)\n", count);
  return 0;
}

const bool kRegistered = register_command({
    .name = "shortcuts",
    .usage = "shortcuts [FOLDER]",
    .summary = "list the .lnk and .url files of the machine (or below FOLDER) with their contents",
    .examples = {"platformctl shortcuts",
                 "platformctl shortcuts 'C:\\Users\\User\\Desktop'"},
    .run = run_shortcuts,
});

}  // namespace
}  // namespace platformctl
