/*
 * Saves and loads two kinds of shortcut files. A shell link is stored as an indented JSON object
 * tagged with a format field and checked against that tag when read. An internet shortcut is
 * written as an INI-style InternetShortcut section and read back one key at a time through the
 * private-profile reader. Both writers go through write_whole_file, which first refuses a path
 * whose share mode forbids exclusive writing and then writes the whole content through a replacing
 * file.
 */
#include "platform/shortcuts.h"

#include <cstddef>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace platform::shortcuts {

namespace {

constexpr std::u16string_view kUrlSection = u"InternetShortcut";
// Limits each value read from a .url file to this many UTF-16 units, terminator included.
constexpr uint32_t kUrlBufferUnits = 2084;  // INTERNET_MAX_URL_LENGTH and its terminator

Status write_whole_file(std::string_view path, std::string_view bytes) {
  // Checked before anything is replaced, so a file held open against writers is left untouched.
  if (auto busy = check_share_mode(path, kAccessWrite, kShareNone); !busy) {
    return busy;
  }
  auto file = file_writer::ReplacingFile::create(path);
  if (!file) return file.error();
  const auto data = std::as_bytes(std::span(bytes.data(), bytes.size()));
  if (auto written = file->write(data); !written) return written;
  // commit is reached only after the whole content was written.
  return file->commit();
}

Error not_a_link(std::string_view path, std::string_view why) {
  return make_error(win32::kInvalidData, fmt::format("{} is not a shell link: {}", path, why));
}

std::string text_field(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  // A missing key and a value of another JSON type both read as empty text.
  return (it != doc.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

int number_field(const nlohmann::json& doc, const char* key, int fallback) {
  auto it = doc.find(key);
  // Only integer JSON values count; a float or a string falls back too.
  return (it != doc.end() && it->is_number_integer()) ? it->get<int>() : fallback;
}

std::string profile_value(std::string_view path, std::u16string_view key) {
  return text::utf16_to_utf8(profile::get_private_profile_string(
      path, {.section = kUrlSection, .key = key, .default_value = u"", .buffer_units = kUrlBufferUnits}));
}

}  // namespace

Status save_link(std::string_view link_path, const ShellLink& link) {
  const nlohmann::json doc = {
      {"format", kLinkFormat},
      {"version", kLinkVersion},
      {"target", link.target},
      {"arguments", link.arguments},
      {"working_directory", link.working_directory},
      {"description", link.description},
      {"icon_location", link.icon_location},
      {"icon_index", link.icon_index},
      {"show_command", link.show_command},
  };
  // Invalid UTF-8 is replaced rather than refused: a link is saved whatever its texts hold.
  return write_whole_file(link_path,
                          doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Result<ShellLink> load_link(std::string_view link_path) {
  auto bytes = file_ops::read_file(link_path);
  if (!bytes) return bytes.error();
  // With exceptions off, malformed input yields a discarded value instead of throwing, which the
  // next line turns into an error.
  const nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return not_a_link(link_path, "not a JSON object");
  // A missing format field reads as empty and is refused like a wrong one.
  if (text_field(doc, "format") != kLinkFormat) return not_a_link(link_path, "unknown format");
  return ShellLink{
      .target = text_field(doc, "target"),
      .arguments = text_field(doc, "arguments"),
      .working_directory = text_field(doc, "working_directory"),
      .description = text_field(doc, "description"),
      .icon_location = text_field(doc, "icon_location"),
      .icon_index = number_field(doc, "icon_index", 0),
      .show_command = number_field(doc, "show_command", 1),
  };
}

Status save_internet_shortcut(std::string_view url_path, const InternetShortcut& shortcut) {
  std::string text = "[InternetShortcut]\r\nURL=" + shortcut.url + "\r\n";
  // IconFile and IconIndex are written only together and only when an icon file is set, so an icon
  // index without a file is not saved.
  if (!shortcut.icon_file.empty()) {
    text += fmt::format("IconFile={}\r\nIconIndex={}\r\n", shortcut.icon_file, shortcut.icon_index);
  }
  return write_whole_file(url_path, text);
}

Result<InternetShortcut> load_internet_shortcut(std::string_view url_path) {
  // A failing existence check is reported as file not found too.
  if (auto exists = file_ops::exists(url_path); !exists || !*exists) {
    return make_error(win32::kFileNotFound, fmt::format("reading {}", url_path));
  }
  InternetShortcut shortcut{.url = profile_value(url_path, u"URL"),
                            .icon_file = profile_value(url_path, u"IconFile")};
  // A file without a URL key reads as empty text and is refused here.
  if (shortcut.url.empty()) {
    return make_error(win32::kInvalidData, fmt::format("{} holds no URL", url_path));
  }
  const std::string index = profile_value(url_path, u"IconIndex");
  // atoi reads leading digits and yields 0 for text without them, e.g. "3x" gives 3 and "x" gives
  // 0.
  shortcut.icon_index = index.empty() ? 0 : std::atoi(index.c_str());
  return shortcut;
}

}  // namespace platform::shortcuts
