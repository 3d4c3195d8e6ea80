// platformctl package: seed and inspect the machine's MSIX package store (the user's
// registrations, provisioned packages and optional features).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "command.h"
#include "platform/package_store.h"
#include "platform/paths.h"
#include "platform/provisioning.h"

namespace platformctl {
namespace {

namespace store = platform::package_store;

// Continuation lines are indented to stand under "package" after "usage: platformctl ".
constexpr const char* kUsage =
    "package [list]                           registrations, provisioned packages, features\n"
    "                   package add NAME VERSION [--arch A] [--publisher P] [--location PATH]\n"
    "                   package add --msix PATH      deploy an .msix as AddPackageAsync does\n"
    "                   package set NAME[@VERSION] PROPERTY true|false [--version V]   (Disabled, ...)\n"
    "                   package remove NAME[@VERSION] [--publisher P | --family F]   one family\n"
    "                   package remove NAME --version V [--publisher P | --family F]   a NAME with '@'\n"
    "                   package provision NAME VERSION [--arch A]   a package for all users\n"
    "                   package feature NAME STATE   an optional feature (Enabled, Disabled, ...)";

// Every malformed form of the package command ends here: the full usage goes to stderr, and 2 is
// the usage exit status.
int usage() {
  std::fprintf(stderr, "usage: platformctl %s\n", kUsage);
  return 2;
}

// Only the status properties that differ from their healthy value are named. VerifyIsOK is healthy
// when true, and every other property when false. A registration with nothing differing reads
// "ok"; one with a single stray flag reads "<its name>=true" or, for VerifyIsOK, "=false", and
// several are joined by commas.
std::string flags_text(const store::StatusFlags& flags) {
  std::string text;
  // The properties are walked by index from 0 to kStatusPropertyCount - 1 and cast back to the
  // enum. Each property is checked only when the enum's values run contiguously from 0.
  for (size_t i = 0; i < store::kStatusPropertyCount; ++i) {
    const auto property = static_cast<store::StatusProperty>(i);
    const bool healthy_value = property == store::StatusProperty::VerifyIsOK;
    if (flags.get(property) == healthy_value) continue;
    if (!text.empty()) text += ',';
    text += std::string(store::property_name(property)) + (flags.get(property) ? "=true" : "=false");
  }
  return text.empty() ? "ok" : text;
}

// All three queries run before anything is printed. A failure prints none of the lists, and only
// the first failing query's message is reported, in the order registrations, provisioned,
// features.
int list() {
  auto registrations = store::registrations();
  auto provisioned = store::provisioned();
  auto features = store::features();
  if (!registrations) return fail(registrations.error().message);
  if (!provisioned) return fail(provisioned.error().message);
  if (!features) return fail(features.error().message);
  std::printf("registered for the user:\n");
  for (const auto& r : *registrations) {
    std::printf("  %s %s %s status %s  %s\n", r.name.c_str(), r.version.text().c_str(),
                r.architecture.c_str(), flags_text(r.status).c_str(), r.install_location.c_str());
    std::printf("    family %s  publisher %s\n", store::family_name(r).c_str(), r.publisher.c_str());
  }
  std::printf("provisioned for all users:\n");
  for (const auto& p : *provisioned) {
    std::printf("  %s %s %s\n", p.display_name.c_str(), p.version.text().c_str(),
                p.architecture.c_str());
  }
  std::printf("optional features:\n");
  for (const auto& f : *features) std::printf("  %s %s\n", f.name.c_str(), f.state.c_str());
  return 0;
}

// NAME or NAME@VERSION; with a --version text, NAME taken whole (so that a name holding '@' can
// be named) and that version.
bool split_name(const std::string& text, const std::optional<std::string>& version_text,
                std::string* name, std::optional<store::Version>* version) {
  const size_t at = version_text ? std::string::npos : text.find('@');
  *name = text.substr(0, at);
  if (version_text) *version = store::parse_version(*version_text);
  if (at != std::string::npos) *version = store::parse_version(text.substr(at + 1));
  // The name must not be empty. A version that was asked for, through '@' or --version, must
  // parse; plain "A" succeeds with no version. Both callers pass an empty `version`, which this
  // test relies on when nothing is assigned.
  return !name->empty() && (version->has_value() || (!version_text && at == std::string::npos));
}

// The failure code prints as eight upper-case hex digits, zero-padded, so code 5 reads 0x00000005.
// Success prints nothing.
int deploy(const std::string& path) {
  if (auto added = platform::provisioning::add_package(path); !added) {
    return fail(fmt::format("deployment failed with 0x{:08X}: {}", added.code(), added.error().message));
  }
  return 0;
}

int add(const std::vector<std::string>& args) {
  // The .msix form is recognised only as exactly "add --msix PATH". With more words, "--msix"
  // would be read as NAME.
  if (args.size() == 3 && args[1] == "--msix") return deploy(args[2]);
  if (args.size() < 3) return usage();
  store::Registration r;
  r.name = args[1];
  auto version = store::parse_version(args[2]);
  if (!version) return fail("\"" + args[2] + "\" is not a package version");
  r.version = *version;
  // Options follow NAME and VERSION in pairs, and a repeated option overrides the earlier one. The
  // loop stops before a lone trailing word. For "add N 1.0 --arch" (four words) it never runs, and
  // the even-count check below rejects the call.
  for (size_t i = 3; i + 1 < args.size(); i += 2) {
    if (args[i] == "--arch") {
      r.architecture = args[i + 1];
    } else if (args[i] == "--publisher") {
      r.publisher = args[i + 1];
    } else if (args[i] == "--location") {
      r.install_location = args[i + 1];
    } else {
      return usage();
    }
  }
  // An even word count means some option lacks its value.
  if (args.size() % 2 == 0) return usage();
  if (auto added = store::add_registration(r); !added) return fail(added.error().message);
  return 0;
}

int set(const std::vector<std::string>& args) {
  std::string name;
  std::optional<store::Version> version;
  // Two shapes are accepted: "set NAME[@VERSION] PROPERTY VALUE" with four words, or the same plus
  // "--version V", where NAME is then taken whole.
  const bool with_version = args.size() == 6 && args[4] == "--version";
  if ((args.size() != 4 && !with_version) ||
      !split_name(args[1], with_version ? std::optional(args[5]) : std::nullopt, &name, &version)) {
    return usage();
  }
  auto property = store::parse_property(args[2]);
  // The value must be literally "true" or "false"; any other spelling is a usage error.
  if (!property || (args[3] != "true" && args[3] != "false")) return usage();
  if (auto done = store::set_status(name, version, *property, args[3] == "true"); !done) {
    return fail(done.error().message);
  }
  return 0;
}

// A package family (name and publisher) that a remove may take.
struct Family {
  std::string name;  // Name_PublisherId
  std::string publisher;
};

// What a remove is asked: NAME[@VERSION] or NAME --version V, and --publisher P or --family F.
struct RemoveRequest {
  std::string name;
  std::optional<store::Version> version;
  std::optional<std::string> publisher;
  std::optional<std::string> family;
};

// The request of `package remove ...`; nothing when the words do not make one.
std::optional<RemoveRequest> remove_request(const std::vector<std::string>& args) {
  // "remove" and NAME are followed by option pairs, so the word count must be even and at least 2.
  if (args.size() < 2 || args.size() % 2 != 0) return std::nullopt;
  RemoveRequest request;
  std::optional<std::string> version_text;
  for (size_t i = 2; i + 1 < args.size(); i += 2) {
    // Each known option maps to the slot it fills; unknown words map to null.
    std::optional<std::string>* option = args[i] == "--version"     ? &version_text
                                         : args[i] == "--publisher" ? &request.publisher
                                         : args[i] == "--family"    ? &request.family
                                                                    : nullptr;
    // An unknown option, or one given a second time, invalidates the request.
    if (option == nullptr || option->has_value()) return std::nullopt;
    *option = args[i + 1];
  }
  // --publisher and --family are mutually exclusive.
  if (request.publisher && request.family) return std::nullopt;
  if (!split_name(args[1], version_text, &request.name, &request.version)) return std::nullopt;
  return request;
}

// The families of the registrations the request names that its publisher or family (when given)
// chooses, in the order they were added. Family names are compared by the machine's name rule.
platform::Result<std::vector<Family>> families_to_remove(const RemoveRequest& request) {
  // The names of the found registrations are grouped into families, keeping the order in which the
  // store returned them.
  auto found = store::find_registrations(request.name, request.version);
  if (!found) return found.error();
  std::vector<Family> families;
  for (const store::Registration& r : *found) {
    Family family{store::family_name(r), r.publisher};
    // Publishers are compared exactly, and family names by the machine's name rule. With neither
    // given, every family is chosen.
    const bool chosen = request.publisher ? family.publisher == *request.publisher
                        : request.family  ? platform::path::equal_names(family.name, *request.family)
                                          : true;
    // A family appears once even when several of its versions are registered.
    const bool listed = std::any_of(families.begin(), families.end(), [&](const Family& f) {
      return platform::path::equal_names(f.name, family.name);
    });
    if (chosen && !listed) families.push_back(std::move(family));
  }
  return families;
}

// NAME[@VERSION], of one family: when the name is registered by several families (publishers),
// a publisher or a family name chooses one, and without it nothing is removed.
int remove(const std::vector<std::string>& args) {
  // At most one family is ever removed. No match fails, and several matches fail as well, naming
  // them.
  const std::optional<RemoveRequest> request = remove_request(args);
  if (!request) return usage();
  const std::string what =
      request->version ? request->name + " " + request->version->text() : request->name;
  auto families = families_to_remove(*request);
  if (!families) return fail(families.error().message);
  if (families->empty()) {
    return fail(fmt::format("no family of package {} has the {}", what,
                            request->publisher ? "publisher " + *request->publisher
                                               : "family " + request->family.value_or("")));
  }
  // Several families are listed as "name (publisher)" joined by ", ", for example "...registered
  // by 2 families: F1 (P1), F2 (P2); nothing was removed...".
  if (families->size() > 1) {
    std::string names;
    for (const Family& f : *families) {
      names += fmt::format("{}{} ({})", names.empty() ? "" : ", ", f.name, f.publisher);
    }
    return fail(fmt::format("package {} is registered by {} families: {}; nothing was removed. "
                            "Choose one with --publisher or --family",
                            what, families->size(), names));
  }
  // The chosen family's publisher is what gets passed on, even when it was picked with --family.
  if (auto done = store::remove_registration(request->name, request->version,
                                             families->front().publisher);
      !done) {
    return fail(done.error().message);
  }
  return 0;
}

// Three words, or five with "--arch A" at the end; any other option word at position 3 is a usage
// error.
int provision(const std::vector<std::string>& args) {
  if (args.size() != 3 && args.size() != 5) return usage();
  store::ProvisionedPackage p;
  p.display_name = args[1];
  auto version = store::parse_version(args[2]);
  if (!version) return fail("\"" + args[2] + "\" is not a package version");
  p.version = *version;
  if (args.size() == 5) {
    if (args[3] != "--arch") return usage();
    p.architecture = args[4];
  }
  if (auto done = store::add_provisioned(p); !done) return fail(done.error().message);
  return 0;
}

int feature(const std::vector<std::string>& args) {
  if (args.size() != 3) return usage();
  // The name and state are passed on as given; this command does not check the state.
  if (auto done = store::set_feature({args[1], args[2]}); !done) return fail(done.error().message);
  return 0;
}

// No words, or "list" alone, lists the store. "list" with more words is not an action and ends in
// usage.
int run_package(const std::vector<std::string>& args) {
  if (args.empty() || (args.size() == 1 && args[0] == "list")) return list();
  const std::string& action = args[0];
  if (action == "add") return add(args);
  if (action == "set") return set(args);
  if (action == "remove") return remove(args);
  if (action == "provision") return provision(args);
  if (action == "feature") return feature(args);
  return usage();
}

// The command is registered in the initializer of this namespace-scope constant, which runs during
// static initialization.
const bool kRegistered = register_command({
    .name = "package",
    .usage = kUsage,
    .summary = "list and seed the machine's MSIX packages and optional features",
    .examples = {"platformctl package list",
                 "platformctl package add OpenAI.Codex 26.1.2.0 --arch x64",
                 "platformctl package remove OpenAI.Codex@26.1.2.0 --publisher 'CN=Corvanta Test'",
                 "platformctl package feature VirtualMachinePlatform Enabled"},
    .run = run_package,
});

}  // namespace
}  // namespace platformctl
