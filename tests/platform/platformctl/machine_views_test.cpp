// platformctl's views of what the programs did to the machine: the reboot that carries out the
// pending operations, shortcuts, services, firewall rules, shell requests and registrations.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dll_registrations.h"
#include "platform/env.h"
#include "platform/firewall.h"
#include "platform/package_store.h"
#include "platform/pending_renames.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shell_execute.h"
#include "platform/shortcuts.h"
#include "platformctl_fixture.h"
#include "support/msix_builder.h"
#include "support/scratch_machine.h"

namespace {

namespace fs = std::filesystem;
using knt::test::Platformctl;

// A program started without a Windows Path gets the machine's: the system Path, then the user's.
TEST_F(Platformctl, EnvShowsThePathTheRegistryGives) {
  namespace reg = platform::registry;
  machine_.set("elevated", true);
  const reg::KeyPath system{reg::Root::LocalMachine, std::string(platform::env::kSystemEnvironmentKey)};
  ASSERT_TRUE(reg::create_key(system));
  // The system Path is stored as an expandable string, so %SystemRoot% is expanded when the tool
  // builds the environment.
  ASSERT_TRUE(reg::set_value(system, "Path",
                             reg::Value::string("%SystemRoot%\\system32;C:\\Tools", reg::Type::ExpandSz)));
  ASSERT_TRUE(reg::create_key({reg::Root::CurrentUser, "Environment"}));
  ASSERT_TRUE(reg::set_value({reg::Root::CurrentUser, "Environment"}, "Path",
                             reg::Value::string("C:\\Users\\User\\bin")));
  platform::env::unset("Path");  // as started from a shell of the host
  // System entries come first, then the user's, joined by ';' with %SystemRoot% already expanded
  // to C:\Windows.
  const std::string expected = "C:\\Windows\\system32;C:\\Tools;C:\\Users\\User\\bin";
  const knt::test::Output all = run("env");
  EXPECT_EQ(all.exit_code, 0u) << all.err;
  EXPECT_TRUE(shows(all, "\nPath=" + expected + "\n")) << all.out;
  // A name argument matches without case, so "PATH" finds "Path", and only the value is printed.
  const knt::test::Output one = run("env PATH");
  EXPECT_EQ(one.exit_code, 0u) << one.err;
  EXPECT_EQ(one.out, expected + "\n");
}

TEST_F(Platformctl, RebootCarriesOutThePendingOperations) {
  std::ofstream(machine_.host("C:\\old.dll")) << "old";
  std::ofstream(machine_.host("C:\\new.dll")) << "new";
  // Three operations are queued: a delete, a move to a new name, and a delete of a file that never
  // existed.
  ASSERT_TRUE(platform::pending_renames::delete_at_reboot("C:\\old.dll").ok());
  ASSERT_TRUE(platform::pending_renames::move_at_reboot("C:\\new.dll", "C:\\core.dll", false).ok());
  ASSERT_TRUE(platform::pending_renames::delete_at_reboot("C:\\never-there.dll").ok());

  // --list only shows the queue with its count, in the order queued. The files stay where they
  // are, as the check after it shows.
  auto listed = run("reboot --list");
  EXPECT_EQ(listed.exit_code, 0u);
  EXPECT_TRUE(shows(listed, "pending file operations: 3\n  delete C:\\old.dll\n  move C:\\new.dll -> C:\\core.dll\n"))
      << listed.out;
  EXPECT_TRUE(fs::exists(machine_.host("C:\\old.dll")));

  // A reboot carries out every queued operation even after one fails and reports each as done or
  // failed. It then empties the queue, so a second reboot finds nothing and exits 0.
  auto rebooted = run("reboot");
  EXPECT_EQ(rebooted.exit_code, 1u);  // the missing file is reported
  EXPECT_TRUE(shows(rebooted, "done: delete C:\\old.dll\n")) << rebooted.out;
  EXPECT_TRUE(shows(rebooted, "done: move C:\\new.dll -> C:\\core.dll\n"));
  EXPECT_TRUE(shows(rebooted, "failed: delete C:\\never-there.dll\n"));
  EXPECT_FALSE(fs::exists(machine_.host("C:\\old.dll")));
  EXPECT_TRUE(fs::exists(machine_.host("C:\\core.dll")));
  EXPECT_TRUE(platform::pending_renames::pending()->empty());
  auto again = run("reboot");
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_TRUE(shows(again, "no pending file operations"));
}

// A .lnk lists its target, arguments, working folder and description under its path; an internet
// shortcut lists its url. A folder argument limits the listing to shortcuts below that folder.
TEST_F(Platformctl, ShortcutsAreListedWithTheirContents) {
  ASSERT_TRUE(platform::shortcuts::save_link("C:\\Users\\Public\\Desktop\\Corvanta.lnk",
                                             {.target = "C:\\App\\Corvanta.exe",
                                              .arguments = "--desktop",
                                              .working_directory = "C:\\App",
                                              .description = "Corvanta"})
                  .ok());
  ASSERT_TRUE(platform::shortcuts::save_internet_shortcut("C:\\ProgramData\\Site.url",
                                                          {.url = "https://example.com/"})
                  .ok());
  auto listed = run("shortcuts");
  EXPECT_EQ(listed.exit_code, 0u) << listed.err;
  EXPECT_TRUE(shows(listed, "C:\\Users\\Public\\Desktop\\Corvanta.lnk\n  target: C:\\App\\Corvanta.exe\n"
                            "  arguments: --desktop\n  working folder: C:\\App\n  description: Corvanta\n"))
      << listed.out;
  EXPECT_TRUE(shows(listed, "C:\\ProgramData\\Site.url\n  url: https://example.com/\n"));
  EXPECT_TRUE(shows(listed, "2 shortcut(s)"));
  auto below = run("shortcuts C:\\ProgramData");
  EXPECT_TRUE(shows(below, "1 shortcut(s)")) << below.out;
}

// These commands run in order against one service: add it with auto start, set its behaviour,
// start it. The query line shows state and checkpoint. Stopping an unknown service exits 1 and
// names it on the error output, and an unknown sub-command exits 2.
TEST_F(Platformctl, ServicesAreChangedAndListed) {
  EXPECT_EQ(run("services add CorvantaUpdate auto").exit_code, 0u);
  EXPECT_EQ(run("services behave CorvantaUpdate normal 0 250").exit_code, 0u);
  EXPECT_EQ(run("services start CorvantaUpdate").exit_code, 0u);
  auto queried = run("services query CorvantaUpdate");
  EXPECT_TRUE(shows(queried, "CorvantaUpdate RUNNING checkpoint 0")) << queried.out;
  auto listed = run("services");
  EXPECT_TRUE(shows(listed, "CorvantaUpdate")) << listed.out;
  EXPECT_TRUE(shows(listed, "RUNNING"));
  EXPECT_TRUE(shows(listed, "AUTO_START"));
  auto missing = run("services stop Nope");
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_NE(missing.err.find("service Nope"), std::string::npos) << missing.err;
  EXPECT_EQ(run("services fly CorvantaUpdate").exit_code, 2u);
}

// Each view lists what the library recorded earlier in this process and ends with a count. The
// rule shows dir=In, action=Allow and enabled even though the test sets none of those fields.
TEST_F(Platformctl, FirewallShellAndRegistrations) {
  platform::firewall::Rule rule;
  rule.name = "Corvanta";
  rule.program = "C:\\App\\Corvanta.exe";
  rule.protocol = "TCP";
  rule.profiles = "Private,Public";
  ASSERT_TRUE(platform::firewall::add_rule(rule).ok());
  auto rules = run("firewall Corvanta");
  EXPECT_TRUE(shows(rules, "\"Corvanta\" dir=In action=Allow protocol=TCP profile=Private,Public "
                           "program=\"C:\\App\\Corvanta.exe\" enabled\n1 rule(s)"))
      << rules.out;

  // A URL handed to shell execute is shown as recorded, not opened.
  ASSERT_TRUE(platform::shell::execute({.file = "https://example.com/thanks"}).ok());
  auto shell = run("shell");
  EXPECT_TRUE(shows(shell, "file \"https://example.com/thanks\"")) << shell.out;
  EXPECT_TRUE(shows(shell, "url recorded\n1 shell request(s)"));

  // An unregister request is listed with its DLL path and the exit code taken from result.
  platform::dll_registrations::Registration registration;
  registration.dll_path = "C:\\App\\ext.dll";
  registration.unregister = true;
  registration.result = 3;
  ASSERT_TRUE(platform::dll_registrations::record(registration).ok());
  auto registrations = run("registrations");
  EXPECT_TRUE(shows(registrations, "unregister C:\\App\\ext.dll: exit code 3\n1 registration request(s)"))
      << registrations.out;
}

}  // namespace

// Two packages of one name and version from two publishers are two families: the list tells
// them apart, and a remove that would take both takes neither, naming them, until a publisher or
// a family name chooses one.
TEST_F(Platformctl, PackageFamiliesAreToldApart) {
  namespace store = platform::package_store;
  // The two registrations share name and version and differ only in publisher, so their family
  // names differ.
  const store::Registration first{.name = "Claude", .publisher = "CN=Anthropic"};
  const store::Registration second{.name = "Claude", .publisher = "CN=Other, O=Test"};
  for (const store::Registration& r : {first, second}) {
    EXPECT_EQ(run("package add Claude 1.0.0.0 --publisher \"" + r.publisher + "\"").exit_code, 0u);
  }
  auto listed = run("package list");
  // Each entry shows name, version, architecture, status and the install folder built from the
  // full name. A second line gives the family and the publisher.
  for (const store::Registration& r : {first, second}) {
    EXPECT_TRUE(shows(listed, "  Claude 1.0.0.0 x64 status ok  C:\\Program Files\\WindowsApps\\" +
                                  store::full_name(store::Registration{.name = "Claude",
                                                                       .version = {1, 0, 0, 0},
                                                                       .publisher = r.publisher}) +
                                  "\n    family " + store::family_name(r) + "  publisher " +
                                  r.publisher + "\n"))
        << listed.out;
  }

  // Rows run in order against one store. An ambiguous name, a lower-case name, and a publisher or
  // family that matches nothing each exit 1 and remove nothing. A flag without its value, or an
  // unknown flag, exits 2. Only the row naming the second publisher, quoted because it holds a
  // comma and a blank, removes one registration.
  const struct {
    const char* arguments;
    uint32_t exit_code;
    size_t left;  // registrations after the run
  } runs[] = {
      {"Claude@1.0.0.0", 1, 2},
      {"claude", 1, 2},
      {"Claude@1.0.0.0 --publisher CN=Nobody", 1, 2},
      {"Claude@1.0.0.0 --family Claude_0000000000000", 1, 2},
      {"Claude@1.0.0.0 --publisher", 2, 2},
      {"Claude@1.0.0.0 --colour red", 2, 2},
      {"Claude@1.0.0.0 --publisher \"CN=Other, O=Test\"", 0, 1},
  };
  for (const auto& r : runs) {
    auto removed = run(std::string("package remove ") + r.arguments);
    EXPECT_EQ(removed.exit_code, r.exit_code) << r.arguments << ": " << removed.err;
    EXPECT_EQ(store::registrations()->size(), r.left) << r.arguments;
  }
  auto single = run("package remove Claude");
  EXPECT_EQ(single.exit_code, 0u) << single.err;  // one family is left: it goes
  EXPECT_TRUE(store::registrations()->empty());

  for (const store::Registration& r : {first, second}) {
    ASSERT_EQ(run("package add Claude 1.0.0.0 --publisher \"" + r.publisher + "\"").exit_code, 0u);
  }
  // With both families back, the refusal lists each family with its publisher in parentheses on
  // the error output.
  auto refused = run("package remove Claude@1.0.0.0");
  EXPECT_NE(refused.err.find(store::family_name(first) + " (CN=Anthropic)"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(store::family_name(second) + " (CN=Other, O=Test)"), std::string::npos)
      << refused.err;
  // The family name is upper-cased to show that --family matches without case.
  std::string family = store::family_name(first);
  for (char& c : family) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("package remove Claude --family " + family).exit_code, 0u);
  auto left = store::registrations();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().publisher, "CN=Other, O=Test");
}

// A remove compares names and family names by the machine's name rule, beyond ASCII too; a name
// holding '@' is changed and removed with --version; an unknown name is "Element not found.".
TEST_F(Platformctl, PackageRemoveNamesPackagesByTheMachinesNameRule) {
  namespace store = platform::package_store;
  // Two versions whose names differ only in case form one family, so one name later removes both.
  EXPECT_EQ(run("package add Foo.App 1.0.0.0 --publisher CN=Foo").exit_code, 0u);
  EXPECT_EQ(run("package add foo.app 2.0.0.0 --publisher CN=Foo").exit_code, 0u);
  // This upper-case non-ASCII name is later removed by its lower-case spelling, which needs case
  // folding beyond ASCII.
  EXPECT_EQ(run("package add \u00DCN\u00CF.C\u00D6D\u00C9 1.0.0.0").exit_code, 0u);
  EXPECT_EQ(run("package add Tool@Home 1.0.0.0").exit_code, 0u);
  ASSERT_EQ(store::registrations()->size(), 4u);
  // The name holds '@', so the version is given with --version; a version that does not parse
  // exits 2.
  EXPECT_EQ(run("package set Tool@Home Disabled true --version 1.0.0.0").exit_code, 0u);
  EXPECT_EQ(run("package set Tool@Home Disabled true --version one").exit_code, 2u);
  auto tool = store::find_registrations("Tool@Home");
  ASSERT_TRUE(tool);
  EXPECT_TRUE(tool->front().status.get(store::StatusProperty::Disabled));

  // A bad or repeated --version exits 2, and a publisher that does not match exits 1; neither
  // removes anything. The last row removes the '@' package by its lower-case name.
  const struct {
    const char* arguments;
    uint32_t exit_code;
    size_t left;  // registrations after the run
  } runs[] = {
      {"FOO.APP", 0, 2},  // both versions, one family in two spellings
      {"\u00FCn\u00EF.c\u00F6d\u00E9", 0, 1},
      {"Tool@Home --version x", 2, 1},
      {"Tool@Home --version 1.0.0.0 --version 1.0.0.0", 2, 1},
      {"Tool@Home --version 1.0.0.0 --publisher CN=Other", 1, 1},
      {"tool@home --version 1.0.0.0", 0, 0},
  };
  for (const auto& r : runs) {
    auto removed = run(std::string("package remove ") + r.arguments);
    EXPECT_EQ(removed.exit_code, r.exit_code) << r.arguments << ": " << removed.err;
    EXPECT_EQ(store::registrations()->size(), r.left) << r.arguments;
  }
  // A name that matches nothing exits 1, and the error output carries the name, the message text
  // and the code.
  auto unknown = run("package remove Nothing.Here");
  EXPECT_EQ(unknown.exit_code, 1u);
  EXPECT_NE(unknown.err.find("package Nothing.Here: Element not found. (1168)"), std::string::npos)
      << unknown.err;
}

// One package is added with a set location and one with arm64, and a status flag is changed on
// each. One package is also provisioned and a feature state recorded. Adding with a bad version,
// or setting a flag on an unknown package, exits 1.
TEST_F(Platformctl, PackageSeedsAndShowsTheStore) {
  EXPECT_EQ(run("package add OpenAI.Codex 26.1.2.0 --location C:\\Apps\\Codex").exit_code, 0u);
  EXPECT_EQ(run("package add Claude 1.0.0.0 --arch arm64").exit_code, 0u);
  EXPECT_EQ(run("package set Claude@1.0.0.0 Servicing true").exit_code, 0u);
  EXPECT_EQ(run("package set OpenAI.Codex VerifyIsOK false").exit_code, 0u);
  EXPECT_EQ(run("package provision OpenAI.Codex 26.1.2.0").exit_code, 0u);
  EXPECT_EQ(run("package feature VirtualMachinePlatform Disabled").exit_code, 0u);
  EXPECT_EQ(run("package add Claude notaversion").exit_code, 1u);
  EXPECT_EQ(run("package set Gemini Disabled true").exit_code, 1u);

  auto listed = run("package list");
  EXPECT_EQ(listed.exit_code, 0u);
  // Codex was added without --publisher, so its family name is computed from the publisher the
  // listing shows for it.
  const std::string codex_family =
      platform::package_store::family_name({.name = "OpenAI.Codex", .publisher = "CN=Corvanta Test"});
  // Status lists only changed flags. A package without --location is placed under C:\Program
  // Files\WindowsApps by its full name, and the match stops after the double underscore so the
  // rest of that name is not spelled out.
  EXPECT_TRUE(shows(listed, "registered for the user:\n"
                            "  OpenAI.Codex 26.1.2.0 x64 status VerifyIsOK=false  C:\\Apps\\Codex\n"
                            "    family " + codex_family + "  publisher CN=Corvanta Test\n"
                            "  Claude 1.0.0.0 arm64 status Servicing=true  C:\\Program Files\\WindowsApps\\Claude_1.0.0.0_arm64__"))
      << listed.out;
  EXPECT_TRUE(shows(listed, "provisioned for all users:\n  OpenAI.Codex 26.1.2.0 x64\n"
                            "optional features:\n  VirtualMachinePlatform Disabled\n"))
      << listed.out;

  // Removing the same name a second time finds nothing and exits 1.
  EXPECT_EQ(run("package remove Claude").exit_code, 0u);
  EXPECT_EQ(run("package remove Claude").exit_code, 1u);
  EXPECT_EQ(platform::package_store::registrations()->size(), 1u);

  // A package deployed the way AddPackageAsync deploys it.
  knt::test::write_msix(machine_.host("C:\\Downloads\\Hermes.msix"),
                        {.name = "Hermes", .version = "2.0.1.0", .executable = "Hermes.exe"});
  // Name and version are read from the .msix file rather than from arguments.
  EXPECT_EQ(run("package add --msix C:\\Downloads\\Hermes.msix").exit_code, 0u);
  EXPECT_TRUE(shows(run("package"), "  Hermes 2.0.1.0 x64 status ok  C:\\Program Files\\WindowsApps\\Hermes_2.0.1.0_x64__"));
  knt::test::write_msix(machine_.host("C:\\Downloads\\Arm.msix"), {.name = "Arm", .architecture = "arm64"});
  // An arm64 package is refused with exit code 1 and a deployment error that names its
  // architecture.
  auto refused = run("package add --msix C:\\Downloads\\Arm.msix");
  EXPECT_EQ(refused.exit_code, 1u);
  EXPECT_NE(refused.err.find("deployment failed with 0x80073D10: package architecture arm64"), std::string::npos) << refused.err;
}
