// Every reader of an AppxManifest.xml reads it one way: the strict pass (platform/manifest_xml.h),
// the helper's readers (the manifest reader on the text, the installer's package checks and the
// Codex workflow's read of the package) and the machine's deployment. For each manifest of the
// table they all accept it with one identity and publisher, or all refuse it; a refusing
// deployment ends with 0x80073CF2 and leaves nothing registered or unpacked. A manifest is UTF-8
// whatever it declares, and at most 4 MiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ai_tools/codex/msix_archive.h"
#include "ai_tools/installer/msix/package_checks.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "platform/hresult.h"
#include "platform/manifest_xml.h"
#include "platform/package_store.h"
#include "platform/packages.h"
#include "platform/text.h"
#include "support/deployment_outcome.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::ai_tools::codex {
namespace {

namespace pkg = platform::packages;

constexpr const char* kPackage = "C:\\Users\\User\\Downloads\\Codex.msix";
constexpr const char* kApps = "C:\\Program Files\\WindowsApps";
// A publisher beyond ASCII shows which encoding a reader took: read as ISO-8859-1, its UTF-8
// bytes are "CN=CafÃ©", another package family.
constexpr const char* kPublisher = "CN=Caf\u00e9";
constexpr const char* kIdentity = "OpenAI.Codex 26.1.2.0 x64 CN=Caf\u00e9";
constexpr size_t kLimit = 4194304;

// The manifest after its XML declaration.
std::string manifest_body() {
  const std::string text = knt::test::appx_manifest({.publisher = kPublisher});
  return text.substr(text.find('\n') + 1);
}

// The manifest with a declaration naming `encoding` (none named when empty).
std::string declared(std::string_view encoding) {
  const std::string attribute = encoding.empty() ? "" : " encoding=\"" + std::string(encoding) + "\"";
  return "<?xml version=\"1.0\"" + attribute + "?>\n" + manifest_body();
}

// The UTF-8 text in UTF-16 or UTF-32 (`width` 2 or 4 bytes a unit), in either byte order.
std::string wide(std::string_view utf8, int width, bool big_endian) {
  std::string out;
  const auto put = [&](uint32_t unit) {
    for (int i = 0; i < width; ++i) {
      out += static_cast<char>((unit >> (8 * (big_endian ? width - 1 - i : i))) & 0xFF);
    }
  };
  if (width == 2) {
    for (char16_t unit : platform::text::utf8_to_utf16(utf8)) put(unit);
    return out;
  }
  for (size_t at = 0; at < utf8.size();) put(platform::text::decode_next(utf8, at).value_or(0xFFFD));
  return out;
}

constexpr const char* kByteOrderMark = "\uFEFF";

// The text with its "é" as one byte, as ISO-8859-1 and windows-1252 write it.
std::string single_byte(std::string text) {
  return text.replace(text.find("\u00e9"), 2, "\xE9");
}

// The text grown to `size` bytes by white space inside its root element.
std::string sized(std::string text, size_t size) {
  return text.insert(text.rfind("</Package>"), size - text.size(), ' ');
}

struct Reading {
  bool accepted = false;
  std::string identity;  // name, version, architecture and publisher; or why it was refused
};

Reading read_by(const common::Expected<inventory::msix::AppxManifestInfo, std::string>& info) {
  if (!info) return {false, info.error()};
  return {true, info->identity_name + " " + info->identity_version + " " +
                    info->processor_architecture + " " + info->identity_publisher.value_or("")};
}

Reading strict_pass(const std::string& text) {
  const platform::Status checked = platform::xml::check_manifest(text);
  return {checked.ok(), checked ? "" : checked.error().message};
}

Reading installer_checks() {
  auto checked = installer::msix::check_package(kPackage, "OpenAI.Codex");
  if (!checked) return {false, checked.error().detail};
  return read_by(checked->manifest);
}

Reading workflow_read() {
  auto text = read_root_manifest(kPackage);
  if (!text) return {false, text.error()};
  return read_by(inventory::msix::parse_appx_manifest(*text));
}

// The deployment's reading: the registration it made, or its refusal, which must leave nothing.
Reading deployment(const knt::test::ScratchMachine& machine) {
  const knt::test::Outcome outcome = knt::test::deploy(kPackage);
  const auto registrations = platform::package_store::registrations().value_or({});
  if (outcome.status == pkg::AsyncStatus::Completed && registrations.size() == 1) {
    const auto& registration = registrations[0];
    return {true, registration.name + " " + registration.version.text() + " " +
                      registration.architecture + " " + registration.publisher};
  }
  EXPECT_EQ(outcome.error_code, platform::hresult::from_win32(pkg::kInstallInvalidPackage));
  EXPECT_TRUE(registrations.empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(machine.host(kApps), ec) || ec);
  return {false, outcome.result.error_text};
}

struct Case {
  const char* what;
  std::string text;
  bool accepted;
};

std::vector<Case> manifests() {
  const std::string utf8 = declared("UTF-8");
  const std::string utf16 = declared("UTF-16");
  return {
      {"UTF-8, declared", utf8, true},
      {"UTF-8, no encoding declared", declared(""), true},
      {"UTF-8, no declaration", manifest_body(), true},
      {"UTF-8, declared in lower case", declared("utf-8"), true},
      {"UTF-8, declared in mixed case", declared("Utf-8"), true},
      {"UTF-8 with its byte-order mark", kByteOrderMark + utf8, true},
      {"UTF-8 with its byte-order mark, no declaration", kByteOrderMark + manifest_body(), true},
      {"exactly 4 MiB", sized(utf8, kLimit), true},
      {"one byte over 4 MiB", sized(utf8, kLimit + 1), false},
      {"UTF-16LE with its byte-order mark", wide(kByteOrderMark + utf16, 2, false), false},
      {"UTF-16BE with its byte-order mark", wide(kByteOrderMark + utf16, 2, true), false},
      {"UTF-16LE without a byte-order mark", wide(utf16, 2, false), false},
      {"UTF-16BE without a byte-order mark", wide(utf16, 2, true), false},
      {"UTF-32LE with its byte-order mark", wide(kByteOrderMark + declared("UTF-32"), 4, false), false},
      {"UTF-32BE with its byte-order mark", wide(kByteOrderMark + declared("UTF-32"), 4, true), false},
      {"ISO-8859-1 declared over UTF-8 bytes", declared("ISO-8859-1"), false},
      {"ISO-8859-1 declared over its own bytes", single_byte(declared("ISO-8859-1")), false},
      {"windows-1252 declared over UTF-8 bytes", declared("windows-1252"), false},
      {"windows-1252 declared over its own bytes", single_byte(declared("windows-1252")), false},
      {"UTF-16 declared over UTF-8 bytes", utf16, false},
      {"UTF-8 byte-order mark with UTF-16 declared", kByteOrderMark + utf16, false},
      {"bytes that are not UTF-8, nothing declared", single_byte(declared("")), false},
  };
}

TEST(ManifestReaders, EveryReaderAcceptsTheSameManifestsWithOneIdentity) {
  for (const Case& c : manifests()) {
    SCOPED_TRACE(c.what);
    knt::test::ScratchMachine machine;
    knt::test::write_msix(machine.host(kPackage), {.manifest = c.text});
    const std::vector<std::pair<const char*, Reading>> readings = {
        {"strict pass", strict_pass(c.text)},
        {"manifest reader", read_by(inventory::msix::parse_appx_manifest(c.text))},
        {"installer's package checks", installer_checks()},
        {"Codex workflow's package read", workflow_read()},
        {"deployment", deployment(machine)},
    };
    for (const auto& [reader, reading] : readings) {
      EXPECT_EQ(reading.accepted, c.accepted) << reader << ": " << reading.identity;
      if (c.accepted && reading.accepted && reader != std::string_view("strict pass")) {
        EXPECT_EQ(reading.identity, kIdentity) << reader;
      }
    }
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
