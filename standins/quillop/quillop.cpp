// quillop.dll stand-in: the product's helper library, loaded by the install script from the
// install folder. Every export records its call with its arguments (texts as UTF-8):
//
//   IsOSWin7()                               1 on a Windows 7 machine (6.1), else 0
//   ImportCertificate(path)                  1 when the certificate file exists and is not empty;
//                                            it never touches a certificate store
//   AllowAccountPrivilege(folder)            1; it changes no access rights
//   CreateDesktopShortcut(program, window class, product name)
//                                            writes "<desktop>\<product name>.lnk" to the program
//
// Texts are pointers to NUL-terminated UTF-16 (the scripts' WString). No machine.json settings.
#include <filesystem>
#include <string>

#include "library.h"
#include "platform/machine.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "platform/shortcuts.h"
#include "platform/shell_folders.h"

namespace {

using standins::Cell;
constexpr const char* kStandin = "quillop.dll";

bool non_empty_file(const nlohmann::json& windows_path) {
  if (!windows_path.is_string()) return false;
  auto host = platform::to_host(windows_path.get<std::string>());
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec) &&
         std::filesystem::file_size(*host, ec) > 0 && !ec;
}

void create_desktop_link(const nlohmann::json& program, const nlohmann::json& name) {
  if (!program.is_string() || !name.is_string()) return;
  auto desktop = platform::shell::special_folder(platform::shell::kCsidlDesktopDirectory, true);
  if (!desktop) return;
  const std::string target = program.get<std::string>();
  platform::shortcuts::ShellLink link;
  link.target = target;
  link.working_directory = platform::path::parent(target);
  link.description = name.get<std::string>();
  link.icon_location = target;
  (void)platform::shortcuts::save_link(
      platform::path::join(*desktop, name.get<std::string>() + ".lnk"), link);
}

}  // namespace

extern "C" {

Cell IsOSWin7() {
  standins::record_call(kStandin, "IsOSWin7", nlohmann::json::array(),
                        reinterpret_cast<const void*>(&IsOSWin7));
  auto machine = platform::Machine::current();
  if (!machine) return 0;
  const auto& settings = (*machine)->settings();
  return settings.major_version == 6 && settings.minor_version == 1 ? 1 : 0;
}

Cell ImportCertificate(Cell path) {
  const nlohmann::json file = standins::wide_text(path);
  standins::record_call(kStandin, "ImportCertificate", nlohmann::json::array({file}),
                        reinterpret_cast<const void*>(&ImportCertificate));
  return non_empty_file(file) ? 1 : 0;
}

Cell AllowAccountPrivilege(Cell folder) {
  standins::record_call(kStandin, "AllowAccountPrivilege",
                        nlohmann::json::array({standins::wide_text(folder)}),
                        reinterpret_cast<const void*>(&AllowAccountPrivilege));
  return 1;
}

Cell CreateDesktopShortcut(Cell program, Cell window_class, Cell product_name) {
  const nlohmann::json target = standins::wide_text(program);
  const nlohmann::json name = standins::wide_text(product_name);
  standins::record_call(kStandin, "CreateDesktopShortcut",
                        nlohmann::json::array({target, standins::wide_text(window_class), name}),
                        reinterpret_cast<const void*>(&CreateDesktopShortcut));
  create_desktop_link(target, name);
  return 0;
}

}  // extern "C"
