// The registry rows a fresh install of Corvanta writes: one table for the install script tests
// and the whole-program tests.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace knt::test {

// One expected registry value: the root hive, the key path under it, the value name, and the typed
// value the install must leave there.
struct InstallRow {
  platform::registry::Root root;
  std::string key;
  std::string name;
  platform::registry::Value expected;
};

// Today's date as the install writes InstallDate: "YYYYMMDD", local time.
inline std::string install_date_today() {
  // Uses local time, as the install does, so a test running across midnight can compute a
  // different date from the one the install wrote.
  const std::time_t now = std::time(nullptr);
  char text[16] = {};
  std::strftime(text, sizeof text, "%Y%m%d", std::localtime(&now));
  return text;
}

// The rows for an install into `folder`, with the uninstall entry's Publisher row when the
// caller knows the company name.
inline std::vector<InstallRow> expected_install_rows(const std::string& folder,
                                                     const std::optional<std::string>& publisher) {
  namespace reg = platform::registry;
  // The product key holds the same five values under both roots. Only the current-user copy adds
  // the version, SemID and shortcut rows.
  const auto lm = reg::Root::LocalMachine;
  const auto cu = reg::Root::CurrentUser;
  const std::string product = "SOFTWARE\\Corvanta";
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvanta";
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string& f = folder;
  // Paths are joined onto `folder` exactly as given with a backslash. UserID is a single zero byte
  // of binary data, not an empty value. UninstallString and the Run command quote the executable
  // path, and the Run command appends /auto.
  std::vector<InstallRow> rows = {
      {lm, product, "AppPath", reg::Value::string(f)},
      {lm, product, "UnionId", reg::Value::dword(29501)},
      {lm, product, "OEMUnionId", reg::Value::dword(13000)},
      {lm, product, "OemID", reg::Value::dword(1)},
      {lm, product, "UserID", reg::Value::binary(std::string(1, '\0'))},
      {cu, product, "AppPath", reg::Value::string(f)},
      {cu, product, "UnionId", reg::Value::dword(29501)},
      {cu, product, "OEMUnionId", reg::Value::dword(13000)},
      {cu, product, "OemID", reg::Value::dword(1)},
      {cu, product, "UserID", reg::Value::binary(std::string(1, '\0'))},
      {cu, product, "DisplayVersion", reg::Value::string("1.0.0.36")},
      {cu, product, "Version", reg::Value::dword(100000036)},
      {cu, product, "SemID", reg::Value::string("Ab12")},
      {cu, product, "StartMenuShortcutChk", reg::Value::dword(1)},
      {lm, uninstall, "DisplayIcon", reg::Value::string(f + "\\Corvanta.exe")},
      {lm, uninstall, "DisplayName", reg::Value::string("Corvanta")},
      {lm, uninstall, "DisplayVersion", reg::Value::string("1.0.0.36")},
      {lm, uninstall, "EstimatedSize", reg::Value::dword(12025)},
      {lm, uninstall, "NoModify", reg::Value::dword(1)},
      {lm, uninstall, "NoRepair", reg::Value::dword(1)},
      {lm, uninstall, "UninstallString", reg::Value::string("\"" + f + "\\Uninstall.exe\"")},
      {lm, uninstall, "InstallLocation", reg::Value::string(f)},
      {lm, uninstall, "InstallDate", reg::Value::string(install_date_today())},
      {cu, run, "Corvanta", reg::Value::string("\"" + f + "\\Corvanta.exe\" /auto")},
  };
  // Publisher is appended last and only when known, so the list holds 24 rows without it and 25
  // with it.
  if (publisher) rows.push_back({lm, uninstall, "Publisher", reg::Value::string(*publisher)});
  return rows;
}

}  // namespace knt::test
