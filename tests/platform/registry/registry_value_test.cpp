// The registry's pure parts: value layout, type names, key paths and the 32-bit view.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry.h"

namespace {
namespace reg = platform::registry;
using namespace std::string_literals;

// Each encoder must produce the Windows registry layout: strings as two-byte little-endian units
// with a two-byte terminator, numbers low byte first.
TEST(RegistryValueTest, EachTypeHasItsWindowsByteLayout) {
  struct Case {
    const char* what;
    reg::Value value;
    reg::Type type;
    std::string bytes;
  };
  // For example, "Ab" becomes A, 0, b, 0 and then 0, 0, which is 6 bytes. The QWORD
  // 0x0102030405060708 is stored as 08 07 … 01. A multi-string ends each item and then adds one
  // more terminator; an empty list is only that terminator, and empty items are dropped because an
  // empty item would end the list early.
  const Case cases[] = {
      {"REG_SZ", reg::Value::string("Ab"), reg::Type::Sz, "A\0b\0\0\0"s},
      {"REG_SZ non-ASCII", reg::Value::string("\xe5\xae\x89"), reg::Type::Sz, "\x89\x5b\0\0"s},
      {"REG_SZ empty", reg::Value::string(""), reg::Type::Sz, "\0\0"s},
      {"REG_EXPAND_SZ", reg::Value::string("%T%", reg::Type::ExpandSz), reg::Type::ExpandSz,
       "%\0T\0%\0\0\0"s},
      {"REG_DWORD", reg::Value::dword(29500), reg::Type::Dword, "\x3c\x73\0\0"s},
      {"REG_DWORD max", reg::Value::dword(0xFFFFFFFFu), reg::Type::Dword, "\xff\xff\xff\xff"s},
      {"REG_QWORD", reg::Value::qword(0x0102030405060708ull), reg::Type::Qword,
       "\x08\x07\x06\x05\x04\x03\x02\x01"s},
      {"REG_MULTI_SZ", reg::Value::multi_string({"a", "bc"}), reg::Type::MultiSz,
       "a\0\0\0b\0c\0\0\0\0\0"s},
      {"REG_MULTI_SZ empty", reg::Value::multi_string({}), reg::Type::MultiSz, "\0\0"s},
      {"REG_MULTI_SZ empty item left out", reg::Value::multi_string({"a", "", "b"}),
       reg::Type::MultiSz, "a\0\0\0b\0\0\0\0\0"s},
      {"REG_BINARY", reg::Value::binary("\x0a\x1b\0\xff"s), reg::Type::Binary, "\x0a\x1b\0\xff"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.type, c.type);
    EXPECT_EQ(c.value.data, c.bytes);
  }
}

// Each decoder returns exactly what its encoder was given, including non-ASCII text, all bits set
// and an empty list.
TEST(RegistryValueTest, DecodersReadWhatEncodersWrote) {
  EXPECT_EQ(reg::Value::string("C:\\Program Files\\\xe5\xae\x89").as_string().value(),
            "C:\\Program Files\\\xe5\xae\x89");
  EXPECT_EQ(reg::Value::string("%TEMP%\\x", reg::Type::ExpandSz).as_string().value(),
            "%TEMP%\\x");
  EXPECT_EQ(reg::Value::dword(0xFFFFFFFFu).as_dword().value(), 4294967295u);
  EXPECT_EQ(reg::Value::qword(0xFFFFFFFFFFFFFFFFull).as_qword().value(), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(reg::Value::multi_string({"one", "\xe4\xba\x8c"}).as_multi_string().value(),
            (std::vector<std::string>{"one", "\xe4\xba\x8c"}));
  EXPECT_TRUE(reg::Value::multi_string({}).as_multi_string().value().empty());
}

// Decoding stops at the first two-byte zero; without one, the whole data is used. An odd trailing
// byte is dropped, so "a\0b" gives only "a", and a last multi-string item without a terminator is
// still kept.
TEST(RegistryValueTest, StringDataIsCutAtItsFirstTerminatorOrKeptWhole) {
  const reg::Value unterminated{.type = reg::Type::Sz, .data = "a\0b\0"s};
  EXPECT_EQ(unterminated.as_string().value(), "ab");
  const reg::Value early_end{.type = reg::Type::Sz, .data = "a\0\0\0b\0\0\0"s};
  EXPECT_EQ(early_end.as_string().value(), "a");
  const reg::Value odd{.type = reg::Type::Sz, .data = "a\0b"s};
  EXPECT_EQ(odd.as_string().value(), "a");
  const reg::Value last_item_open{.type = reg::Type::MultiSz, .data = "a\0\0\0b\0"s};
  EXPECT_EQ(last_item_open.as_multi_string().value(), (std::vector<std::string>{"a", "b"}));
}

// A decoder for another type gives kInvalidData; DWORD needs 4 bytes and QWORD needs 8, so 3 and 4
// bytes are refused.
TEST(RegistryValueTest, DecodersRefuseAnotherTypeOrAShortBuffer) {
  EXPECT_EQ(reg::Value::string("1").as_dword().code(), platform::win32::kInvalidData);
  EXPECT_EQ(reg::Value::dword(1).as_string().code(), platform::win32::kInvalidData);
  EXPECT_EQ(reg::Value::dword(1).as_qword().code(), platform::win32::kInvalidData);
  EXPECT_EQ(reg::Value::binary("ab").as_multi_string().code(), platform::win32::kInvalidData);
  const reg::Value short_dword{.type = reg::Type::Dword, .data = "\1\2\3"};
  EXPECT_EQ(short_dword.as_dword().code(), platform::win32::kInvalidData);
  const reg::Value short_qword{.type = reg::Type::Qword, .data = "\1\2\3\4"};
  EXPECT_EQ(short_qword.as_qword().code(), platform::win32::kInvalidData);
}

TEST(RegistryValueTest, TypeNamesRoundTripAndAreMatchedExactly) {
  for (reg::Type type : {reg::Type::None, reg::Type::Sz, reg::Type::ExpandSz, reg::Type::Binary,
                         reg::Type::Dword, reg::Type::MultiSz, reg::Type::Qword}) {
    // Every one of the seven types goes to its name and back to the same type.
    EXPECT_EQ(reg::parse_type_name(reg::type_name(type)), type) << reg::type_name(type);
  }
  EXPECT_EQ(reg::type_name(reg::Type::ExpandSz), "REG_EXPAND_SZ");
  // Matching is exact: lower case, an unknown name and the empty string all give no type.
  EXPECT_FALSE(reg::parse_type_name("reg_sz").has_value());
  EXPECT_FALSE(reg::parse_type_name("REG_LINK").has_value());
  EXPECT_FALSE(reg::parse_type_name("").has_value());
}

TEST(RegistryKeyPathTest, ParsesRootsInBothSpellingsAndAnyCase) {
  struct Case {
    const char* text;
    reg::Root root;
    const char* subkey;
  };
  // Short and long root names are accepted in any case; a trailing backslash is dropped, and a
  // root alone gives an empty subkey.
  const Case cases[] = {
      {"HKLM\\SOFTWARE\\Corvanta", reg::Root::LocalMachine, "SOFTWARE\\Corvanta"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", reg::Root::LocalMachine, "SOFTWARE"},
      {"hkcu\\Software\\", reg::Root::CurrentUser, "Software"},
      {"HKEY_CURRENT_USER", reg::Root::CurrentUser, ""},
      {"HKCU\\", reg::Root::CurrentUser, ""},
      {"HKCR\\.txt", reg::Root::ClassesRoot, ".txt"},
      {"HKEY_CLASSES_ROOT\\CLSID", reg::Root::ClassesRoot, "CLSID"},
      {"HKU\\S-1-5-18", reg::Root::Users, "S-1-5-18"},
      {"HKEY_USERS", reg::Root::Users, ""},
      {"HKCC\\System", reg::Root::CurrentConfig, "System"},
      {"HKEY_CURRENT_CONFIG\\Software", reg::Root::CurrentConfig, "Software"},
      // '/' is an ordinary character in a key name.
      {"HKLM\\SOFTWARE\\a/b", reg::Root::LocalMachine, "SOFTWARE\\a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = reg::parse_key_path(c.text);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->root, c.root);
    EXPECT_EQ(key->subkey, c.subkey);
  }
  EXPECT_EQ(reg::root_name(reg::Root::LocalMachine), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(reg::root_short_name(reg::Root::CurrentConfig), "HKCC");
}

TEST(RegistryKeyPathTest, RefusesUnknownRootsAndMalformedPaths) {
  struct Case {
    std::string text;
    uint32_t code;
  };
  // A missing or unknown root, including a leading backslash or letters run on past the root,
  // gives kBadKey; an empty component, a NUL or a 256-character name gives kInvalidParameter.
  const Case cases[] = {
      {"", platform::win32::kBadKey},
      {"HKXX\\A", platform::win32::kBadKey},
      {"SOFTWARE\\Corvanta", platform::win32::kBadKey},
      {"HKLMX", platform::win32::kBadKey},
      {"\\HKLM\\A", platform::win32::kBadKey},
      {"HKLM\\\\A", platform::win32::kInvalidParameter},
      {"HKLM\\\\", platform::win32::kInvalidParameter},
      {"HKLM\\A\\\\B", platform::win32::kInvalidParameter},
      {"HKLM\\A\\B\\\\", platform::win32::kInvalidParameter},
      {"HKLM\\" + std::string(256, 'k'), platform::win32::kInvalidParameter},
      {"HKLM\\A\0B"s, platform::win32::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = reg::parse_key_path(c.text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.code(), c.code) << key.error().message;
    EXPECT_FALSE(key.error().message.empty());
  }
  // 255 characters is the longest name accepted.
  EXPECT_TRUE(reg::parse_key_path("HKLM\\" + std::string(255, 'k')));
}

TEST(RegistryViewTest, The32BitViewRedirectsOnlyHklmSoftware) {
  struct Case {
    reg::Root root;
    const char* subkey;
    reg::View view;
    const char* resolved;
  };
  // Only HKLM with SOFTWARE as its first component, compared without case, is redirected:
  // WOW6432Node goes in after that component and the original spelling is kept. A path already
  // under WOW6432Node, a lookalike such as SOFTWAREX, other roots and an empty subkey are left
  // unchanged.
  const Case cases[] = {
      {reg::Root::LocalMachine, "SOFTWARE\\Corvanta", reg::View::Wow32,
       "SOFTWARE\\WOW6432Node\\Corvanta"},
      {reg::Root::LocalMachine, "Software", reg::View::Wow32, "Software\\WOW6432Node"},
      {reg::Root::LocalMachine, "software\\wow6432node\\X", reg::View::Wow32,
       "software\\wow6432node\\X"},
      {reg::Root::LocalMachine, "SOFTWARE\\Corvanta", reg::View::Native64, "SOFTWARE\\Corvanta"},
      {reg::Root::LocalMachine, "SOFTWAREX\\A", reg::View::Wow32, "SOFTWAREX\\A"},
      {reg::Root::LocalMachine, "SYSTEM\\CurrentControlSet", reg::View::Wow32,
       "SYSTEM\\CurrentControlSet"},
      {reg::Root::LocalMachine, "", reg::View::Wow32, ""},
      {reg::Root::CurrentUser, "Software\\Corvanta", reg::View::Wow32, "Software\\Corvanta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey);
    const reg::KeyPath resolved = reg::resolve_view({.root = c.root, .subkey = c.subkey}, c.view);
    EXPECT_EQ(resolved.root, c.root);
    EXPECT_EQ(resolved.subkey, c.resolved);
  }
}

TEST(RegistryViewTest, TheDefaultViewFollowsTheProcessBitness) {
  const reg::KeyPath key{.root = reg::Root::LocalMachine, .subkey = "SOFTWARE\\Corvanta"};
  // Checks that no earlier test left the process-wide flag set, since the first expectation
  // depends on it.
  ASSERT_FALSE(reg::process_is_32bit());
  EXPECT_EQ(reg::resolve_view(key, reg::View::Default).subkey, "SOFTWARE\\Corvanta");
  reg::set_process_is_32bit(true);
  EXPECT_TRUE(reg::process_is_32bit());
  EXPECT_EQ(reg::resolve_view(key, reg::View::Default).subkey, "SOFTWARE\\WOW6432Node\\Corvanta");
  // Native64 ignores the process flag; only Default follows it.
  EXPECT_EQ(reg::resolve_view(key, reg::View::Native64).subkey, "SOFTWARE\\Corvanta");
  reg::set_process_is_32bit(false);
}

}  // namespace
