#include "platform/machine.h"

#include <cctype>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "machine/posix/exclusive_lock.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/system_programs.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "machine.json";

// Every Machine handed out by current() stays alive for the life of the process, so a pointer
// taken before a reload never dangles; a test run creates a few dozen of these small objects.
std::mutex g_machines_mutex;
std::list<std::unique_ptr<Machine>> g_machines;
Machine* g_current = nullptr;
// The PLATFORM_ROOT text g_current was last found for: the same absolute text needs one stat (the
// root is still there) instead of a comparison of two files. A relative one is replaced by the
// absolute root when it is taken (see current()).
std::string g_current_variable;

std::string host_user_name() {
  if (auto sudo_user = env::get("SUDO_USER"); sudo_user && !sudo_user->empty()) return *sudo_user;
  if (auto user = env::get("USER"); user && !user->empty() && *user != "root") return *user;
  return "User";
}

Result<nlohmann::json> read_settings_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return make_error(win32::kBadConfiguration, fmt::format("cannot read {}", file.string()));
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return make_error(win32::kBadConfiguration,
                      fmt::format("{} is not a valid JSON object", file.string()));
  }
  return doc;
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
Status write_settings_file(const fs::path& file, const nlohmann::json& doc) {
  fs::path temp = file;
  temp += fmt::format(".tmp-{}", ::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(win32::kCantWrite, fmt::format("cannot write {}", temp.string()));
    out << doc.dump(2) << '\n';
    if (!out.flush()) {
      return make_error(win32::kCantWrite, fmt::format("cannot write {}", temp.string()));
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    return error_from_errno(ec.value(), fmt::format("cannot replace {}", file.string()));
  }
  return {};
}

// The folders every Windows machine has; the environment facility adds per-variable ones.
Status create_standard_folders(const fs::path& drives, const MachineSettings& settings) {
  const std::string user = settings.user_name;
  const fs::path c = drives / "C";
  const fs::path folders[] = {
      c / "Windows" / "System32",
      c / "Windows" / "SysWOW64",
      c / "Windows" / "Temp",
      c / "Program Files",
      c / "Program Files (x86)",
      c / "ProgramData",
      c / "Users" / "Public" / "Desktop",
      c / "Users" / user / "Desktop",
      c / "Users" / user / "Documents",
      c / "Users" / user / "AppData" / "Roaming",
      c / "Users" / user / "AppData" / "Local" / "Temp",
  };
  std::error_code ec;
  for (const auto& folder : folders) {
    fs::create_directories(folder, ec);
    if (ec) return error_from_errno(ec.value(), fmt::format("cannot create {}", folder.string()));
  }
  for (const auto& volume : settings.volumes) {
    fs::create_directories(drives / std::string(1, volume.letter), ec);
    if (ec) return error_from_errno(ec.value(), "cannot create a drive folder");
  }
  return {};
}

template <class T>
Status read_field(const nlohmann::json& doc, const char* key, T& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return make_error(win32::kBadConfiguration,
                      fmt::format("machine.json: \"{}\" has the wrong type", key));
  }
  return {};
}

Result<Volume> parse_volume(const nlohmann::json& row) {
  if (!row.is_object()) return make_error(win32::kBadConfiguration, "machine.json: bad volume");
  Volume volume;
  std::string letter;
  Status status;
  if (!(status = read_field(row, "letter", letter))) return status.error();
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    return make_error(win32::kBadConfiguration, "machine.json: a volume needs a drive letter");
  }
  volume.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
  for (auto [key, field] : {std::pair{"drive_type", &volume.drive_type}, {"bus", &volume.bus},
                            {"media", &volume.media}, {"file_system", &volume.file_system},
                            {"label", &volume.label}}) {
    if (!(status = read_field(row, key, *field))) return status.error();
  }
  uint64_t number = 0;
  if (row.contains("free_bytes") && !row["free_bytes"].is_null()) {
    if (!(status = read_field(row, "free_bytes", number))) return status.error();
    volume.free_bytes = number;
  }
  if (row.contains("total_bytes") && !row["total_bytes"].is_null()) {
    if (!(status = read_field(row, "total_bytes", number))) return status.error();
    volume.total_bytes = number;
  }
  return volume;
}

}  // namespace

nlohmann::json default_machine_json() {
  return {
      {"major_version", 10},
      {"minor_version", 0},
      {"build_number", 22631},
      {"processor_architecture", 9},
      {"user_name", host_user_name()},
      {"computer_name", "CORVANTA-PC"},
      {"elevated", true},
      {"ansi_code_page", 936},
      {"volumes", nlohmann::json::array({{{"letter", "C"},
                                          {"drive_type", "fixed"},
                                          {"bus", "SATA"},
                                          {"media", "SSD"},
                                          {"file_system", "NTFS"},
                                          {"label", "Windows"},
                                          {"free_bytes", nullptr}}})},
      {"connect_to", nlohmann::json::array()},
      {"trusted_certificates", nlohmann::json::array()},
  };
}

Result<MachineSettings> parse_machine_settings(const nlohmann::json& doc) {
  if (!doc.is_object()) return make_error(win32::kBadConfiguration, "machine.json: not an object");
  MachineSettings s;
  Status status;
  if (!(status = read_field(doc, "major_version", s.major_version)) ||
      !(status = read_field(doc, "minor_version", s.minor_version)) ||
      !(status = read_field(doc, "build_number", s.build_number)) ||
      !(status = read_field(doc, "processor_architecture", s.processor_architecture)) ||
      !(status = read_field(doc, "user_name", s.user_name)) ||
      !(status = read_field(doc, "computer_name", s.computer_name)) ||
      !(status = read_field(doc, "elevated", s.elevated)) ||
      !(status = read_field(doc, "ansi_code_page", s.ansi_code_page)) ||
      !(status = read_field(doc, "connect_to", s.connect_to)) ||
      !(status = read_field(doc, "trusted_certificates", s.trusted_certificates))) {
    return status.error();
  }
  if (s.user_name.empty() || s.user_name.find_first_of("\\/:*?\"<>|") != std::string::npos ||
      s.user_name == "." || s.user_name == "..") {
    return make_error(win32::kBadConfiguration, "machine.json: \"user_name\" is not a valid name");
  }
  if (auto it = doc.find("volumes"); it != doc.end()) {
    if (!it->is_array()) return make_error(win32::kBadConfiguration, "machine.json: bad volumes");
    for (const auto& row : *it) {
      auto volume = parse_volume(row);
      if (!volume) return volume.error();
      s.volumes.push_back(*volume);
    }
  }
  return s;
}

fs::path Machine::drive_dir(char letter) const {
  return drives_dir() / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

Result<Machine> Machine::open_or_create(const fs::path& root_in) {
  std::error_code ec;
  if (root_in.empty()) return make_error(win32::kInvalidParameter, "the machine root is empty");
  fs::path root = fs::absolute(root_in, ec);
  if (ec) return error_from_errno(ec.value(), "cannot resolve the machine root");
  fs::create_directories(root, ec);
  if (ec) return error_from_errno(ec.value(), fmt::format("cannot create {}", root.string()));

  const fs::path file = root / kSettingsFile;
  const bool is_new = !fs::exists(file, ec);
  if (is_new) {
    if (auto written = write_settings_file(file, default_machine_json()); !written) {
      return written.error();
    }
  }
  auto doc = read_settings_file(file);
  if (!doc) return doc.error();
  auto settings = parse_machine_settings(*doc);
  if (!settings) return settings.error();

  Machine machine;
  machine.root_ = fs::canonical(root, ec);
  if (ec) return error_from_errno(ec.value(), "cannot resolve the machine root");
  machine.raw_ = std::move(*doc);
  machine.settings_ = std::move(*settings);
  if (auto folders = create_standard_folders(machine.drives_dir(), machine.settings_); !folders) {
    return folders.error();
  }
  // A new machine gets its system programs (netsh.exe, regsvr32.exe, ...) as Windows has them.
  if (is_new) {
    if (auto installed = install_system_programs(machine); !installed) return installed.error();
  }
  return machine;
}

Result<Machine*> Machine::current() {
  const auto root = env::get(kPlatformRootVariable);
  if (!root || root->empty()) {
    return make_error(win32::kBadEnvironment,
                      "PLATFORM_ROOT is not set: it names the folder of the simulated machine");
  }
  std::lock_guard lock(g_machines_mutex);
  Machine* found = nullptr;
  std::error_code ec;
  if (g_current && (*root)[0] == '/' && g_current_variable == *root) {
    if (fs::exists(*root, ec)) found = g_current;
  } else if (g_current && fs::equivalent(g_current->root(), *root, ec)) {
    found = g_current;
  }
  if (!found) {
    auto opened = open_or_create(*root);
    if (!opened) return opened.error();
    if (env::get(kElevatedProcessVariable) == "1") opened->settings_.elevated = true;
    g_machines.push_back(std::make_unique<Machine>(std::move(*opened)));
    found = g_current = g_machines.back().get();
  }
  g_current_variable = *root;
  // A process takes its machine by its absolute root and exports that, so its children start
  // with it: a relative root names another folder from wherever a process stands, and another
  // process judges whose a process is by the root it was started with.
  if ((*root)[0] != '/') {
    g_current_variable = found->root().string();
    env::set(kPlatformRootVariable, g_current_variable);
  }
  return found;
}

void Machine::reload() {
  std::lock_guard lock(g_machines_mutex);
  g_current = nullptr;
  g_current_variable.clear();
}

Status Machine::set_setting(const std::string& key, const nlohmann::json& value) {
  // The key is changed in the file as it is now, not as this process first read it, and writers
  // of machine.json take the root's lock from the read to the rename: two processes setting two
  // keys at once both keep their change.
  auto lock = ExclusiveLock::acquire_folder(root_);
  if (!lock) return lock.error();
  auto doc = read_settings_file(root_ / kSettingsFile);
  if (!doc) return doc.error();
  (*doc)[key] = value;
  auto settings = parse_machine_settings(*doc);
  if (!settings) return settings.error();
  if (auto written = write_settings_file(root_ / kSettingsFile, *doc); !written) return written;
  raw_ = std::move(*doc);
  settings_ = std::move(*settings);
  return {};
}

}  // namespace platform
