// The package manifest reader: fields, matching by local name, first-in-document-order rules and
// the precedence of its errors.
#include <gtest/gtest.h>

#include "ai_tools/inventory/msix/manifest.h"

namespace lumivane_lib::ai_tools::inventory::msix {
namespace {

// Wraps the identity, the optional extra elements and the application in a Package with a default
// and a uap namespace. The XML declaration with its newline is 39 characters, which substr(39)
// removes below.
std::string manifest(std::string_view identity, std::string_view application,
                     std::string_view extra = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
         "xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">" +
         std::string(identity) + std::string(extra) + "<Applications>" + std::string(application) +
         "</Applications></Package>";
}

// A complete Identity for cases that need a valid one; it has no Publisher attribute.
constexpr std::string_view kIdentity =
    "<Identity Name=\"OpenAI.Codex\" Version=\"26.1.2.0\" ProcessorArchitecture=\"x64\" />";
// An Application with both Id and Executable.
constexpr std::string_view kApplication = "<Application Id=\"App\" Executable=\"app\\Codex.exe\" />";

TEST(ManifestReader, ReadsTheFields) {
  const std::string text = manifest(kIdentity, kApplication);
  auto info = parse_appx_manifest(text);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->identity_name, "OpenAI.Codex");
  EXPECT_EQ(info->identity_version, "26.1.2.0");
  EXPECT_EQ(info->processor_architecture, "x64");
  EXPECT_EQ(info->application_id, "App");
  EXPECT_EQ(info->application_executable, "app\\Codex.exe");
  // With no Dependencies element, the dependency list is empty and there is no target family.
  EXPECT_TRUE(info->package_dependencies.empty());
  EXPECT_FALSE(info->target_device_family.has_value());
  // manifest_xml holds the input text unchanged.
  EXPECT_EQ(info->manifest_xml, text);
  // Publisher is optional; when it is given, its surrounding spaces are trimmed.
  EXPECT_FALSE(info->identity_publisher.has_value());

  auto published = parse_appx_manifest(manifest(
      "<Identity Name=\"OpenAI.Codex\" Version=\"26.1.2.0\" ProcessorArchitecture=\"x64\" "
      "Publisher=\" CN=OpenAI, O=OpenAI \" />",
      kApplication));
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(published->identity_publisher, "CN=OpenAI, O=OpenAI");
}

TEST(ManifestReader, FirstElementsLocalNamesAndTrimming) {
  const std::string text = manifest(
      "<Identity Name=\" openai.codex \" uap:Version=\"9.9.9.9\" Version=\"1.0.0.0\" ProcessorArchitecture=\"arm64\" />"
      "<Identity Name=\"Second\" Version=\"2.0.0.0\" ProcessorArchitecture=\"x86\" />",
      "<Application Executable=\"\xE3\x80\x80" "Codex.exe\" />",
      "<Dependencies>"
      "<TargetDeviceFamily Name=\"Windows.Desktop\" />"
      "<TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\"10.0.19041.0\" />"
      "<PackageDependency MinVersion=\"1.0.0.0\" />"
      "<PackageDependency Name=\"Microsoft.VCLibs.140.00\" />"
      "<uap:PackageDependency Name=\"Microsoft.UI.Xaml\" MinVersion=\"2.8.0.0\" ProcessorArchitecture=\"x64\" />"
      "</Dependencies>");
  // Of the three PackageDependency elements, the one without Name is dropped, and the uap-prefixed
  // one counts by its local name.
  auto info = parse_appx_manifest(text);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->identity_name, "openai.codex");  // trimmed, case kept
  EXPECT_EQ(info->identity_version, "1.0.0.0");    // the prefixed attribute is another one
  EXPECT_EQ(info->processor_architecture, "arm64");
  EXPECT_FALSE(info->application_id.has_value());
  EXPECT_EQ(info->application_executable, "Codex.exe");  // an ideographic space is white space
  EXPECT_FALSE(info->target_device_family.has_value());  // only the first one counts
  ASSERT_EQ(info->package_dependencies.size(), 2u);
  EXPECT_EQ(info->package_dependencies[0].name, "Microsoft.VCLibs.140.00");
  EXPECT_FALSE(info->package_dependencies[0].min_version.has_value());
  // The uap-prefixed dependency keeps its MinVersion and its architecture.
  EXPECT_EQ(info->package_dependencies[1].min_version, "2.8.0.0");
  EXPECT_EQ(info->package_dependencies[1].processor_architecture, "x64");

  // The first TargetDeviceFamily above had no MinVersion and blocked the second. A single one with
  // MinVersion is read trimmed, with MaxVersionTested absent.
  auto family = parse_appx_manifest(manifest(
      kIdentity, kApplication,
      "<TargetDeviceFamily Name=\"Windows.Desktop\" MinVersion=\" 10.0.17763.0 \" />"));
  ASSERT_TRUE(family.ok());
  ASSERT_TRUE(family->target_device_family.has_value());
  EXPECT_EQ(family->target_device_family->min_version, "10.0.17763.0");
  EXPECT_FALSE(family->target_device_family->max_version_tested.has_value());
}

TEST(ManifestReader, ErrorsComeInTheirOrder) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case lacks what its message names, and a lower-case identity element counts as no
  // Identity. Where two things are missing, the earlier one in this list wins: a missing Name
  // comes before the Application's missing Executable.
  const std::vector<Case> cases = {
      {manifest("", ""), "AppxManifest.xml is missing Identity"},
      {manifest("<identity Name=\"a\" Version=\"1\" ProcessorArchitecture=\"x64\"/>", kApplication),
       "AppxManifest.xml is missing Identity"},
      {manifest(kIdentity, ""), "AppxManifest.xml is missing Application"},
      {manifest("<Identity Version=\"1.0.0.0\" />", "<Application />"),
       "AppxManifest.xml is missing Name"},
      {manifest("<Identity Name=\"A\" ProcessorArchitecture=\"x64\" />", "<Application />"),
       "AppxManifest.xml is missing Version"},
      {manifest("<Identity Name=\"A\" Version=\"1.0.0.0\" ProcessorArchitecture=\"  \" />", kApplication),
       "AppxManifest.xml is missing ProcessorArchitecture"},
      {manifest(kIdentity, "<Application Id=\"App\" />"), "AppxManifest.xml is missing Executable"},
  };
  for (const Case& c : cases) {
    auto info = parse_appx_manifest(c.text);
    ASSERT_FALSE(info.ok()) << c.error;
    // The whole error text is compared, so the wording of each message is fixed.
    EXPECT_EQ(info.error(), c.error);
  }
}

TEST(ManifestReader, ParseFailuresIncludingADocumentTypeDeclaration) {
  for (const std::string& text :
       {std::string("<Package><Identity></Package>"), std::string("not xml at all <"),
        "<?xml version=\"1.0\"?><!DOCTYPE Package [<!ENTITY e \"x\">]>" + manifest(kIdentity, kApplication).substr(39),
        "<!DOCTYPE Package>" + manifest(kIdentity, kApplication).substr(39)}) {
    // Unclosed tags, text that is not XML, and a DOCTYPE with or without an internal subset all
    // fail in the parser with the prefix.
    auto info = parse_appx_manifest(text);
    ASSERT_FALSE(info.ok()) << text;
    EXPECT_TRUE(info.error().starts_with("parse AppxManifest.xml: ")) << info.error();
  }
}

TEST(ManifestReader, TextsThatAreNotWellFormedFailTheParse) {
  const std::string good = manifest(kIdentity, kApplication);
  // The unbroken text parses, so each failure below comes from its one change.
  ASSERT_TRUE(parse_appx_manifest(good).ok());
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text breaks one XML well-formedness rule, and the parser must refuse it rather than read
  // the fields around the fault.
  for (const Case& c : {
           Case{"undeclared entity reference",
                manifest("<Identity Name=\"A&bogus;\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
                         kApplication)},
           Case{"two root elements", good + "<Package />"},
           Case{"repeated attribute",
                manifest("<Identity Name=\"A\" Name=\"B\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
                         kApplication)},
           Case{"'<' inside an attribute value",
                manifest("<Identity Name=\"a<b\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
                         kApplication)},
       }) {
    auto info = parse_appx_manifest(c.text);
    EXPECT_FALSE(info.ok()) << c.what;
    // An accepted text has no error to check, and the EXPECT above has already failed.
    if (info.ok()) continue;
    EXPECT_TRUE(info.error().starts_with("parse AppxManifest.xml: ")) << c.what << ": " << info.error();
  }
  // A parse failure comes before a missing element, and the declaration refusal keeps its words.
  auto broken = parse_appx_manifest("<Package>&bogus;</Package>");
  // The text has neither Identity nor Application, yet the error returned is the parse error about
  // the undeclared entity.
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("parse AppxManifest.xml: ")) << broken.error();
  // good.substr(39) drops the XML declaration so the DOCTYPE can stand first.
  auto declared = parse_appx_manifest("<!DOCTYPE Package>" + good.substr(39));
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error(), "parse AppxManifest.xml: document type declarations are not allowed");
}

// A manifest is UTF-8 whatever it declares: the UTF-8 byte-order mark and the name UTF-8 in any
// letter case are taken; the mark of another encoding, a NUL byte (UTF-16 without a mark) and the
// declaration of another encoding are refused, as by every reader of a manifest.
TEST(ManifestReader, AManifestIsUtf8WhateverItDeclares) {
  const std::string body = manifest(kIdentity, kApplication).substr(39);  // after the declaration
  const auto declaring = [&](std::string_view encoding) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>" + body;
  };
  // The declared name is compared without regard to case, and a UTF-8 byte-order mark is accepted
  // with or without a declaration.
  for (const std::string& text : {declaring("UTF-8"), declaring("utf-8"), "\xEF\xBB\xBF" + declaring("uTf-8"),
                                  "\xEF\xBB\xBF" + body}) {
    auto info = parse_appx_manifest(text);
    EXPECT_TRUE(info.ok()) << text << ": " << info.error();
  }
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : {
           // Texts holding NUL bytes are built with explicit lengths. The UTF-32LE mark begins
           // with the UTF-16LE one, yet it is reported as UTF-32LE.
           Case{declaring("ISO-8859-1"), "encoding \"ISO-8859-1\" declared: a manifest is UTF-8"},
           Case{"\xEF\xBB\xBF" + declaring("UTF-16"), "encoding \"UTF-16\" declared: a manifest is UTF-8"},
           Case{std::string("\xFF\xFE<\0P\0/\0>\0", 10), "byte-order mark of UTF-16LE: a manifest is UTF-8"},
           Case{std::string("\xFE\xFF\0<\0P\0/\0>", 10), "byte-order mark of UTF-16BE: a manifest is UTF-8"},
           Case{std::string("\xFF\xFE\0\0<\0\0\0", 8), "byte-order mark of UTF-32LE: a manifest is UTF-8"},
           Case{std::string("\0\0\xFE\xFF\0\0\0<", 8), "byte-order mark of UTF-32BE: a manifest is UTF-8"},
           Case{std::string("<\0P\0/\0>\0", 8), "NUL byte at offset 1: a manifest is UTF-8"},
           Case{body + std::string(1, '\0'), "NUL byte at offset " + std::to_string(body.size()) + ": a manifest is UTF-8"},
       }) {
    // A NUL byte is reported at its offset: 1 for UTF-16 text without a mark, and body.size() for
    // a NUL added at the end.
    auto info = parse_appx_manifest(c.text);
    ASSERT_FALSE(info.ok()) << c.error;
    // Every encoding error carries the parse prefix.
    EXPECT_EQ(info.error(), "parse AppxManifest.xml: " + c.error);
  }
  // More than 4 MiB is refused before the text is read.
  auto large = parse_appx_manifest(body + std::string(4194305 - body.size(), ' '));
  // The text was padded to 4194305 bytes, one more than 4 × 1024 × 1024.
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error(), "parse AppxManifest.xml: more than 4194304 bytes");
}

// Windows reads the manifest with namespaces: only the attribute written without a prefix is the
// identity's, every prefix must be declared, no attribute may appear twice once its namespace is
// expanded, the Identity is the manifest's own, and the nesting is bounded.
TEST(ManifestReader, NamespacesAreReadAsWindowsReadsThem) {
  const std::string evil_prefix = "xmlns:e=\"urn:evil\" ";
  // The prefixed Name, Version and Executable are ignored and the unprefixed ones are read. The
  // xmlns:e written after e:Executable still binds it, since attribute order does not matter.
  auto accepted = parse_appx_manifest(manifest(
      "<Identity " + evil_prefix + "e:Name=\"Evil.Pkg\" Name=\"Test.Pkg\" e:Version=\"9.0.0.0\" "
      "Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
      "<Application e:Executable=\"evil.exe\" Executable=\"app\\Codex.exe\" xmlns:e=\"urn:evil\" />"));
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted->identity_name, "Test.Pkg");
  EXPECT_EQ(accepted->identity_version, "1.0.0.0");
  EXPECT_EQ(accepted->application_executable, "app\\Codex.exe");

  // The Identity spelled with a prefix bound to the manifest's own namespace is the same element.
  auto prefixed = parse_appx_manifest(manifest(
      "<f:Identity xmlns:f=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
      "Name=\"OpenAI.Codex\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
      kApplication));
  ASSERT_TRUE(prefixed.ok()) << prefixed.error();
  EXPECT_EQ(prefixed->identity_name, "OpenAI.Codex");

  // With only a prefixed Name, the Identity has no Name of its own.
  auto only_prefixed = parse_appx_manifest(manifest(
      "<Identity " + evil_prefix + "e:Name=\"Evil.Pkg\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />",
      kApplication));
  ASSERT_FALSE(only_prefixed.ok());
  EXPECT_EQ(only_prefixed.error(), "AppxManifest.xml is missing Name");

  std::string deep = "<Dependencies>";
  // Package is level 1 and Dependencies level 2. The Deep elements at levels 3 to 129 make 127 of
  // them and a depth of 129, one past 128.
  for (int level = 3; level <= 129; ++level) deep += "<Deep>";
  for (int level = 3; level <= 129; ++level) deep += "</Deep>";
  deep += "</Dependencies>";
  struct Case {
    const char* what;
    std::string text;
    const char* fault;
  };
  // Each text is well formed as plain XML but breaks a namespace or depth rule; fault is a phrase
  // the error must contain.
  for (const Case& c : {
           Case{"undeclared attribute prefix",
                manifest("<Identity e:Name=\"Evil.Pkg\" Name=\"A\" Version=\"1.0.0.0\" "
                         "ProcessorArchitecture=\"x64\" />", kApplication),
                "unbound prefix"},
           Case{"undeclared element prefix",
                manifest(std::string(kIdentity) + "<e:Extra />", kApplication), "unbound prefix"},
           Case{"the same attribute twice after expansion",
                manifest("<Identity xmlns:a=\"urn:x\" xmlns:b=\"urn:x\" a:Tag=\"1\" b:Tag=\"2\" "
                         "Name=\"A\" Version=\"1.0.0.0\" ProcessorArchitecture=\"x64\" />", kApplication),
                "duplicate attribute"},
           Case{"an Identity of a foreign namespace first",
                manifest("<e:Identity " + evil_prefix + "Name=\"Evil.Pkg\" Version=\"1.0.0.0\" "
                         "ProcessorArchitecture=\"x64\" />" + std::string(kIdentity), kApplication),
                "the Identity element is not in the namespace of the manifest"},
           Case{"129 levels of elements", manifest(kIdentity, kApplication, deep),
                "elements nest deeper than 128 levels"},
       }) {
    auto info = parse_appx_manifest(c.text);
    ASSERT_FALSE(info.ok()) << c.what << ": " << info->identity_name;
    EXPECT_TRUE(info.error().starts_with("parse AppxManifest.xml: ")) << c.what << ": " << info.error();
    EXPECT_NE(info.error().find(c.fault), std::string::npos) << c.what << ": " << info.error();
  }
  // One level less is within the bound.
  deep.replace(deep.find("<Deep>"), 6, "").replace(deep.find("</Deep>"), 7, "");
  // With one Deep start and end tag removed, the depth is 128, which is accepted.
  auto bounded = parse_appx_manifest(manifest(kIdentity, kApplication, deep));
  EXPECT_TRUE(bounded.ok()) << bounded.error();
}

// A text far deeper than the bound is refused where the bound is passed, before any tree is built.
TEST(ManifestReader, AVeryDeepTextIsRefusedAtTheBound) {
  std::string text = manifest(kIdentity, kApplication);
  text.resize(text.find("<Identity"));
  constexpr size_t kLevels = 1'000'000;
  // Three bytes for each "<a>" over a million levels. None is closed, so the text is also
  // unfinished, yet the error reported is the depth.
  text.reserve(text.size() + kLevels * 3);
  for (size_t i = 0; i < kLevels; ++i) text += "<a>";
  auto info = parse_appx_manifest(text);
  ASSERT_FALSE(info.ok());
  EXPECT_NE(info.error().find("elements nest deeper than 128 levels at line 2 column"), std::string::npos)
      << info.error();
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::inventory::msix
