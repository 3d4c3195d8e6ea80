// The registry on a scratch machine: values kept byte for byte, names without case, the tree
// operations, the 32-bit view and the refusal of HKLM writes without elevation.
#include "platform/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/scratch_machine.h"

namespace {
namespace reg = platform::registry;
namespace win32 = platform::win32;
using knt::test::ScratchMachine;
using namespace std::string_literals;

// A bad path is recorded as a non-fatal failure and an empty KeyPath is returned, so the test goes
// on and the call that uses it fails on its own.
reg::KeyPath key(const std::string& text) {
  auto parsed = reg::parse_key_path(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
  return parsed ? *parsed : reg::KeyPath{};
}

// An ASSERT inside this helper returns only from the helper; the calling test keeps running after
// a failure.
void make(const std::string& text) {
  auto created = reg::create_key(key(text));
  ASSERT_TRUE(created) << text << ": " << created.error().message;
}

void put(const std::string& text, const std::string& name, const reg::Value& value) {
  auto set = reg::set_value(key(text), name, value);
  ASSERT_TRUE(set) << text << "\\" << name << ": " << set.error().message;
}

// Names are returned in enumeration order; on error the failure is recorded and an empty list
// comes back.
std::vector<std::string> value_names(const std::string& text) {
  auto found = reg::values(key(text));
  EXPECT_TRUE(found) << found.error().message;
  std::vector<std::string> names;
  if (found) {
    for (const auto& named : *found) names.push_back(named.name);
  }
  return names;
}

TEST(RegistryTest, EveryTypeIsStoredAndReadBackByteForByte) {
  ScratchMachine scratch;
  make("HKCU\\Software\\Corvanta");
  // Every type is covered, including a None value with an embedded zero byte and a zero-length
  // binary.
  const std::vector<reg::NamedValue> written = {
      {"none", reg::Value{.type = reg::Type::None, .data = "\x01\x00\x02"s}},
      {"sz", reg::Value::string("C:\\Program Files\\\xe5\xae\x89")},
      {"expand", reg::Value::string("%TEMP%\\x", reg::Type::ExpandSz)},
      {"binary", reg::Value::binary("\x0a\x1b\x00\xff"s)},
      {"empty binary", reg::Value::binary("")},
      {"dword", reg::Value::dword(29500)},
      {"multi", reg::Value::multi_string({"one", "two"})},
      {"qword", reg::Value::qword(0x8000000000000001ull)},
  };
  // All values are written before any is read, so a later write that disturbed an earlier one
  // would be caught.
  for (const auto& named : written) put("HKCU\\Software\\Corvanta", named.name, named.value);
  for (const auto& named : written) {
    SCOPED_TRACE(named.name);
    auto read = reg::query_value(key("HKCU\\Software\\Corvanta"), named.name);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->type, named.value.type);
    EXPECT_EQ(read->data, named.value.data);
  }
  auto all = reg::values(key("HKCU\\Software\\Corvanta"));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), written.size());
  // The enumeration is compared position by position, so it must also come back in write order.
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ((*all)[i].name, written[i].name);
    EXPECT_EQ((*all)[i].value.data, written[i].value.data);
  }
}

TEST(RegistryTest, DwordWithAllBitsSetReadsBackUnsigned) {
  ScratchMachine scratch;
  make("HKLM\\SOFTWARE\\Corvanta");
  put("HKLM\\SOFTWARE\\Corvanta", "UnionId", reg::Value::dword(0xFFFFFFFFu));
  auto read = reg::query_value(key("HKLM\\SOFTWARE\\Corvanta"), "UnionId");
  ASSERT_TRUE(read);
  // All 32 bits set must read back as 4294967295, not as a negative number.
  EXPECT_EQ(read->as_dword().value(), 4294967295u);
}

TEST(RegistryTest, KeyAndValueNamesCompareWithoutCaseAndKeepTheirSpelling) {
  ScratchMachine scratch;
  make("HKCU\\Software\\Corvanta\\\xc3\x84rger");  // "Ärger"
  put("HKCU\\Software\\Corvanta", "UnionId", reg::Value::dword(1));
  // Key and value name are spelled differently but name the same value: the 2 overwrites the 1,
  // and the first spelling "UnionId" is kept.
  put("hkcu\\SOFTWARE\\corvanta", "UNIONID", reg::Value::dword(2));

  auto read = reg::query_value(key("HKCU\\software\\CORVANTA"), "unionid");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->as_dword().value(), 2u);
  EXPECT_EQ(value_names("HKCU\\Software\\Corvanta"), std::vector<std::string>{"UnionId"});
  // Case is folded for non-ASCII letters too, so the upper- and lower-case spellings find the same
  // key.
  EXPECT_TRUE(reg::key_exists(key("HKCU\\SOFTWARE\\CORVANTA\\\xc3\xa4RGER")).value());  // "äRGER"

  // Bytes that are not UTF-8 match only themselves.
  make("HKCU\\Software\\Corvanta\\\xff");
  make("HKCU\\Software\\Corvanta\\\xfe");
  // The two bytes stay two distinct keys, and subkeys come back in creation order.
  EXPECT_EQ(reg::subkeys(key("HKCU\\Software\\Corvanta")).value(),
            (std::vector<std::string>{"\xc3\x84rger", "\xff", "\xfe"}));

  // Creating an existing key in another case reports created = false and adds no second Corvanta
  // under Software.
  auto created = reg::create_key(key("HKCU\\SOFTWARE\\CORVANTA"));
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->created);
  auto names = reg::subkeys(key("HKCU\\Software"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Corvanta"});
}

TEST(RegistryTest, CreateKeyMakesTheWholePathAndSaysWhetherItWasNew) {
  ScratchMachine scratch;
  auto first = reg::create_key(key("HKCU\\Software\\A\\B\\C"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created);
  auto second = reg::create_key(key("HKCU\\Software\\A\\B\\C"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(reg::key_exists(key("HKCU\\Software\\A\\B")).value());
  EXPECT_FALSE(reg::key_exists(key("HKCU\\Software\\A\\X")).value());
  // A root alone already exists, so create_key succeeds with created = false.
  auto root = reg::create_key(key("HKCU"));
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->created);
}

TEST(RegistryTest, MissingKeysAndValuesAreFileNotFound) {
  ScratchMachine scratch;
  make("HKCU\\Software\\Corvanta");
  EXPECT_EQ(reg::query_value(key("HKCU\\Software\\Missing"), "x").code(), win32::kFileNotFound);
  EXPECT_EQ(reg::query_value(key("HKCU\\Software\\Corvanta"), "x").code(), win32::kFileNotFound);
  // The empty name is the default value, which was never set here.
  EXPECT_EQ(reg::query_value(key("HKCU\\Software\\Corvanta"), "").code(), win32::kFileNotFound);
  EXPECT_EQ(reg::set_value(key("HKCU\\Software\\Missing"), "x", reg::Value::dword(1)).code(),
            win32::kFileNotFound);
  EXPECT_FALSE(reg::key_exists(key("HKCU\\Software\\Missing")).value());
  EXPECT_EQ(reg::delete_value(key("HKCU\\Software\\Corvanta"), "x").code(), win32::kFileNotFound);
  EXPECT_EQ(reg::delete_value(key("HKCU\\Software\\Missing"), "x").code(), win32::kFileNotFound);
  EXPECT_EQ(reg::delete_key(key("HKCU\\Software\\Missing")).code(), win32::kFileNotFound);
  EXPECT_EQ(reg::delete_tree(key("HKCU\\Software\\Missing")).code(), win32::kFileNotFound);
  EXPECT_EQ(reg::subkeys(key("HKCU\\Software\\Missing")).code(), win32::kFileNotFound);
  EXPECT_EQ(reg::values(key("HKCU\\Software\\Missing")).code(), win32::kFileNotFound);
  auto missing = reg::query_value(key("HKCU\\Software\\Corvanta"), "UnionId");
  ASSERT_FALSE(missing);
  // The message names the root in full with the key path and value name, so the reader sees which
  // value was missing.
  EXPECT_NE(missing.error().message.find("HKEY_CURRENT_USER\\Software\\Corvanta\\UnionId"),
            std::string::npos)
      << missing.error().message;
}

TEST(RegistryTest, TheDefaultValueHasTheEmptyName) {
  ScratchMachine scratch;
  make("HKCR\\.corvanta");
  put("HKCR\\.corvanta", "", reg::Value::string("Corvanta.File"));
  EXPECT_EQ(reg::query_value(key("HKCR\\.corvanta"), "")->as_string().value(), "Corvanta.File");
  EXPECT_EQ(value_names("HKCR\\.corvanta"), std::vector<std::string>{""});
  ASSERT_TRUE(reg::delete_value(key("HKCR\\.corvanta"), ""));
  EXPECT_TRUE(value_names("HKCR\\.corvanta").empty());
}

TEST(RegistryTest, EnumerationKeepsCreationOrderAndOverwriteKeepsThePlace) {
  ScratchMachine scratch;
  for (const char* name : {"b", "a", "C"}) make("HKCU\\Order\\" + std::string(name));
  for (const char* name : {"z", "y", "X"}) put("HKCU\\Order", name, reg::Value::dword(1));
  // The overwrite changes the type from DWORD to string but leaves "z" first in the value order.
  put("HKCU\\Order", "z", reg::Value::string("again"));
  EXPECT_EQ(reg::subkeys(key("HKCU\\Order")).value(), (std::vector<std::string>{"b", "a", "C"}));
  EXPECT_EQ(value_names("HKCU\\Order"), (std::vector<std::string>{"z", "y", "X"}));
  EXPECT_EQ(reg::query_value(key("HKCU\\Order"), "z")->type, reg::Type::Sz);
}

TEST(RegistryTest, DeleteValueRemovesOnlyThatValue) {
  ScratchMachine scratch;
  put("HKCU", "keep", reg::Value::dword(1));
  put("HKCU", "drop", reg::Value::dword(2));
  // The value is deleted by another spelling of its name, and "keep" is untouched.
  ASSERT_TRUE(reg::delete_value(key("HKCU"), "DROP"));
  EXPECT_EQ(value_names("HKCU"), std::vector<std::string>{"keep"});
}

TEST(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndRoots) {
  ScratchMachine scratch;
  make("HKCU\\Software\\Parent\\Child");
  put("HKCU\\Software\\Parent\\Child", "v", reg::Value::dword(1));
  // A key with a subkey is refused, and a root is refused by both delete_key and delete_tree, all
  // with kAccessDenied.
  EXPECT_EQ(reg::delete_key(key("HKCU\\Software\\Parent")).code(), win32::kAccessDenied);
  EXPECT_EQ(reg::delete_key(key("HKCU")).code(), win32::kAccessDenied);
  EXPECT_EQ(reg::delete_tree(key("HKCU")).code(), win32::kAccessDenied);
  ASSERT_TRUE(reg::delete_key(key("HKCU\\Software\\Parent\\Child")));
  EXPECT_FALSE(reg::key_exists(key("HKCU\\Software\\Parent\\Child")).value());
  ASSERT_TRUE(reg::delete_key(key("HKCU\\Software\\Parent")));
  EXPECT_TRUE(reg::key_exists(key("HKCU\\Software")).value());
  // A key made again after its deletion starts empty.
  make("HKCU\\Software\\Parent\\Child");
  EXPECT_TRUE(value_names("HKCU\\Software\\Parent\\Child").empty());
}

TEST(RegistryTest, DeleteTreeLeavesSiblingsWhoseNamesShareAPrefix) {
  // Names with '_' and '%' would match far more than themselves in a LIKE pattern.
  ScratchMachine scratch;
  const std::vector<std::string> names = {"App", "App2", "App_", "App%", "AppX", "Ap_p", "A%"};
  // Each doomed name gets its own parent "T <name>", so one round's deletions cannot affect the
  // next.
  for (const std::string& doomed : {"App"s, "App_"s, "App%"s, "Ap_p"s, "A%"s}) {
    SCOPED_TRACE(doomed);
    const std::string parent = "HKCU\\Software\\T " + doomed;
    for (const std::string& name : names) {
      // make creates the whole path, and values sit at two depths, so a prefix match would show as
      // missing values on a sibling.
      make(parent + "\\" + name + "\\Sub\\Deeper");
      put(parent + "\\" + name, "v", reg::Value::string(name));
      put(parent + "\\" + name + "\\Sub\\Deeper", "w", reg::Value::dword(7));
    }
    ASSERT_TRUE(reg::delete_tree(key(parent + "\\" + doomed)));
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      if (name != doomed) expected.push_back(name);
    }
    // Only the doomed key is gone; its siblings keep their creation order.
    EXPECT_EQ(reg::subkeys(key(parent)).value(), expected);
    for (const std::string& name : expected) {
      EXPECT_EQ(reg::query_value(key(parent + "\\" + name), "v")->as_string().value(), name);
      EXPECT_TRUE(reg::query_value(key(parent + "\\" + name + "\\Sub\\Deeper"), "w"));
    }
    // The doomed key's subkeys went with it, not only the key itself.
    EXPECT_FALSE(reg::key_exists(key(parent + "\\" + doomed + "\\Sub")).value());
    // A key of the same name made again starts empty: nothing of the old subtree is left over.
    make(parent + "\\" + doomed);
    EXPECT_TRUE(reg::subkeys(key(parent + "\\" + doomed)).value().empty());
    EXPECT_TRUE(value_names(parent + "\\" + doomed).empty());
  }
}

TEST(RegistryTest, The32BitViewWritesUnderWow6432Node) {
  ScratchMachine scratch;
  const reg::KeyPath corvanta = key("HKLM\\SOFTWARE\\Corvanta");
  ASSERT_TRUE(reg::create_key(corvanta, reg::View::Wow32));
  ASSERT_TRUE(reg::set_value(corvanta, "UnionId", reg::Value::dword(29500), reg::View::Wow32));

  // Written through the 32-bit view, the value is found in the native view under WOW6432Node.
  auto native = reg::query_value(key("HKLM\\SOFTWARE\\WOW6432Node\\Corvanta"), "UnionId",
                                 reg::View::Native64);
  ASSERT_TRUE(native) << native.error().message;
  EXPECT_EQ(native->as_dword().value(), 29500u);
  // Nothing was written at the plain native path.
  EXPECT_FALSE(reg::key_exists(corvanta, reg::View::Native64).value());
  // In the 32-bit view, SOFTWARE lists only what lies under WOW6432Node.
  EXPECT_EQ(reg::subkeys(key("HKLM\\SOFTWARE"), reg::View::Wow32).value(),
            std::vector<std::string>{"Corvanta"});

  // A 32-bit process sees the same value through the default view.
  reg::set_process_is_32bit(true);
  auto seen = reg::query_value(corvanta, "UnionId");
  reg::set_process_is_32bit(false);
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->as_dword().value(), 29500u);
  // Back in 64-bit mode the default view is native, where the key does not exist.
  EXPECT_EQ(reg::query_value(corvanta, "UnionId").code(), win32::kFileNotFound);

  // HKCU is the same in both views.
  ASSERT_TRUE(reg::create_key(key("HKCU\\SOFTWARE\\Corvanta"), reg::View::Wow32));
  EXPECT_TRUE(reg::key_exists(key("HKCU\\SOFTWARE\\Corvanta"), reg::View::Native64).value());
}

TEST(RegistryTest, WithoutElevationHklmWritesAreRefusedAndReadsWork) {
  ScratchMachine scratch;
  make("HKLM\\SOFTWARE\\Corvanta\\Sub");
  put("HKLM\\SOFTWARE\\Corvanta", "UnionId", reg::Value::dword(29500));
  // Elevation is switched off only after the HKLM setup above, which needed it.
  scratch.set("elevated", false);

  const reg::KeyPath corvanta = key("HKLM\\SOFTWARE\\Corvanta");
  EXPECT_EQ(reg::create_key(key("HKLM\\SOFTWARE\\Other")).code(), win32::kAccessDenied);
  EXPECT_EQ(reg::create_key(corvanta).code(), win32::kAccessDenied);
  EXPECT_EQ(reg::set_value(corvanta, "UnionId", reg::Value::dword(1)).code(),
            win32::kAccessDenied);
  // Naming the 32-bit view explicitly does not get around the refusal.
  EXPECT_EQ(reg::set_value(corvanta, "UnionId", reg::Value::dword(1), reg::View::Wow32).code(),
            win32::kAccessDenied);
  EXPECT_EQ(reg::delete_value(corvanta, "UnionId").code(), win32::kAccessDenied);
  EXPECT_EQ(reg::delete_key(key("HKLM\\SOFTWARE\\Corvanta\\Sub")).code(), win32::kAccessDenied);
  EXPECT_EQ(reg::delete_tree(corvanta).code(), win32::kAccessDenied);

  // Reads of HKLM still succeed and see the values made before elevation was switched off.
  EXPECT_EQ(reg::query_value(corvanta, "UnionId")->as_dword().value(), 29500u);
  EXPECT_TRUE(reg::key_exists(key("HKLM\\SOFTWARE\\Corvanta\\Sub")).value());
  EXPECT_FALSE(reg::key_exists(key("HKLM\\SOFTWARE\\Other")).value());
  // HKCU writes still work without elevation; make and put assert that they succeed.
  make("HKCU\\Software\\Corvanta");
  put("HKCU\\Software\\Corvanta", "UnionId", reg::Value::dword(7));
}

TEST(RegistryTest, MalformedKeysAndValueNamesAreRefused) {
  ScratchMachine scratch;
  // The three bad forms are an empty path component, a leading backslash and a 256-character name,
  // one more than the parser accepts.
  const reg::KeyPath empty_part{.root = reg::Root::CurrentUser, .subkey = "Software\\\\X"};
  const reg::KeyPath leading{.root = reg::Root::CurrentUser, .subkey = "\\Software"};
  const reg::KeyPath too_long{.root = reg::Root::CurrentUser, .subkey = std::string(256, 'k')};
  for (const reg::KeyPath& bad : {empty_part, leading, too_long}) {
    SCOPED_TRACE(bad.subkey);
    EXPECT_EQ(reg::create_key(bad).code(), win32::kInvalidParameter);
    EXPECT_EQ(reg::key_exists(bad).code(), win32::kInvalidParameter);
    EXPECT_EQ(reg::delete_tree(bad).code(), win32::kInvalidParameter);
  }
  make("HKCU\\Software");
  // A value name with an embedded NUL is refused.
  EXPECT_EQ(reg::set_value(key("HKCU\\Software"), "a\0b"s, reg::Value::dword(1)).code(),
            win32::kInvalidParameter);
  // A value name of 16384 characters is refused.
  EXPECT_EQ(reg::set_value(key("HKCU\\Software"), std::string(16384, 'v'), reg::Value::dword(1))
                .code(),
            win32::kInvalidParameter);
  // A backslash is an ordinary character in a value name: it is accepted and, as checked next,
  // creates no subkey.
  EXPECT_TRUE(reg::set_value(key("HKCU\\Software"), "back\\slash", reg::Value::dword(1)));
  EXPECT_TRUE(reg::subkeys(key("HKCU\\Software")).value().empty());
}

}  // namespace
