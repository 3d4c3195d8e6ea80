// Every reader of an AppxManifest.xml reads it one way: the strict pass (platform/manifest_xml.h),
// the helper's readers (the manifest reader on the text, the installer's package checks and the
// Codex workflow's read of the package) and the machine's deployment. For each manifest of the
// table they all accept it with one identity and publisher, or all refuse it; a refusing
// deployment ends with 0x80073CF2 and leaves nothing registered or unpacked. A manifest is UTF-8
// whatever it declares, and at most 4 MiB.
//
// The helper's readers trim an identity attribute; the deployment takes it as written and refuses
// one with white space around it, so that a package is never registered under a family (name and
// publisher) other than the one the helper read. Where the helper's checks are more lenient than
// the deployment (an architecture or a version Windows does not know, a ResourceId with a space),
// the helper accepts and the deployment refuses; the Codex route then falls back to its portable
// copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
  bool accepted;                      // by the strict pass and the helper's readers
  std::optional<bool> deployed = {};  // by the deployment, when it differs from `accepted`
  std::string identity = kIdentity;   // what every reader that accepts it reads
};

// The manifest of the test package with one identity field changed.
std::string with_identity(knt::test::MsixLayout layout) {
  layout.publisher = kPublisher;
  return knt::test::appx_manifest(layout);
}

std::string with_publisher(std::string publisher) {
  return knt::test::appx_manifest({.publisher = std::move(publisher)});
}

std::string with_resource_id(std::string_view resource_id) {
  std::string text = with_identity({});
  return text.insert(text.find(" Publisher="), " ResourceId=\"" + std::string(resource_id) + "\"");
}

// Identity attributes with white space around them, and the values only the helper takes.
std::vector<Case> identities() {
  const std::string identity_without_publisher = "OpenAI.Codex 26.1.2.0 x64 ";
  return {
      {"Publisher with spaces around it", with_publisher(" CN=Caf\u00e9 "), true, false},
      {"Publisher with a no-break and an ideographic space around it",
       with_publisher("\u00a0CN=Caf\u00e9\u3000"), true, false},
      {"Publisher after a tab written as a reference", with_publisher("&#9;CN=Caf\u00e9"), true,
       false},
      {"Publisher of spaces only", with_publisher("   "), true, false, identity_without_publisher},
      {"Publisher with spaces inside", with_publisher("CN=Caf\u00e9,  O=Test"), true, {},
       "OpenAI.Codex 26.1.2.0 x64 CN=Caf\u00e9,  O=Test"},
      {"Name with spaces around it", with_identity({.name = " OpenAI.Codex "}), true, false},
      {"Name in another letter case", with_identity({.name = "openai.codex"}), true, {},
       "openai.codex 26.1.2.0 x64 CN=Caf\u00e9"},
      {"Version with spaces around it", with_identity({.version = " 26.1.2.0 "}), true, false},
      {"ProcessorArchitecture with spaces around it", with_identity({.architecture = " x64 "}),
       true, false},
      {"ResourceId with spaces around it", with_resource_id(" en "), true, false},
      {"ProcessorArchitecture amd64", with_identity({.architecture = "amd64"}), true, false,
       "OpenAI.Codex 26.1.2.0 amd64 CN=Caf\u00e9"},
      {"a version part above 65535", with_identity({.version = "26.1.70000.0"}), true, false,
       "OpenAI.Codex 26.1.70000.0 x64 CN=Caf\u00e9"},
      {"ResourceId with a space inside", with_resource_id("a b"), true, false},
  };
}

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
  std::vector<Case> cases = manifests();
  for (Case& c : identities()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    knt::test::ScratchMachine machine;
    knt::test::write_msix(machine.host(kPackage), {.manifest = c.text});
    struct Reader {
      const char* name;
      Reading reading;
      bool expected;
    };
    const std::vector<Reader> readers = {
        {"strict pass", strict_pass(c.text), c.accepted},
        {"manifest reader", read_by(inventory::msix::parse_appx_manifest(c.text)), c.accepted},
        {"installer's package checks", installer_checks(), c.accepted},
        {"Codex workflow's package read", workflow_read(), c.accepted},
        {"deployment", deployment(machine), c.deployed.value_or(c.accepted)},
    };
    for (const Reader& reader : readers) {
      EXPECT_EQ(reader.reading.accepted, reader.expected) << reader.name << ": " << reader.reading.identity;
      if (reader.reading.accepted && reader.name != std::string_view("strict pass")) {
        EXPECT_EQ(reader.reading.identity, c.identity) << reader.name;
      }
    }
  }
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
