// The elevated provisioning script: Add-AppxProvisionedPackage for all users, the fallback to an
// already provisioned package of at least this version, and the result file written to its
// temporary path and moved over the result path (exit codes 0, 1 and 2 as the script has them).
#include <fmt/format.h>

#include <fstream>

#include "literals.h"
#include "platform/file_ops.h"
#include "platform/hresult.h"
#include "platform/provisioning.h"
#include "platform/package_store.h"
#include "platform/path_mapping.h"
#include "platform/paths.h"
#include "scripts.h"

namespace powershell {
namespace {

namespace store = platform::package_store;

// The five literals the provisioning script assigns; read_values fills every field or none.
struct Values {
  std::string package_path, identity_name, identity_version, temp_result_path, result_path;
};

// Reads the markers in the listed order and stops at the first one that has no single literal.
// That marker's text goes to *missing, so only the first gap is reported; for example, a script
// without "$tempResultPath = " yields exactly that text.
std::optional<Values> read_values(std::string_view script, std::string* missing) {
  Values v;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"$packagePath = ", &v.package_path},         {"$identityName = ", &v.identity_name},
      {"$identityVersion = ", &v.identity_version}, {"$tempResultPath = ", &v.temp_result_path},
      {"$resultPath = ", &v.result_path}};
  for (auto [before, field] : fields) {
    auto value = literal_between(script, before);
    if (!value) {
      *missing = std::string(before);
      return std::nullopt;
    }
    *field = std::move(*value);
  }
  return v;
}

// An ordered_json keeps insertion order, so the result file lists the three flags (all false) and
// then the six error fields (all null) in this order. provision also resets to this state when it
// falls back to an existing package.
nlohmann::ordered_json fresh_result() {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  for (const char* key : {"success", "provisioned", "existingProvisioned"}) result[key] = false;
  for (const char* key : {"errorCode", "errorMessage", "errorPhase", "errorType",
                          "fullyQualifiedErrorId", "categoryInfo"}) {
    result[key] = nullptr;
  }
  return result;
}

// Leaves errorPhase as the caller set it and success as false.
void fail_with(nlohmann::ordered_json& result, std::string code, std::string message, std::string type,
               std::string id, std::string category) {
  result["errorCode"] = std::move(code);
  result["errorMessage"] = std::move(message);
  result["errorType"] = std::move(type);
  result["fullyQualifiedErrorId"] = std::move(id);
  result["categoryInfo"] = std::move(category);
}

// Get-AppxProvisionedPackage -Online: the newest provisioned package of the name, when it is at
// least the wanted version.
bool already_provisioned(const Values& values) {
  // An unparsable wanted version, or a failed package listing, means no fallback. Otherwise any
  // listed package whose name matches and whose version is at least the wanted one counts.
  auto wanted = store::parse_version(values.identity_version);
  auto packages = platform::provisioning::provisioned_packages();
  if (!wanted || !packages) return false;
  for (const auto& package : *packages) {
    if (platform::path::equal_names(package.display_name, values.identity_name) && package.version >= *wanted) {
      return true;
    }
  }
  return false;
}

// errorPhase records the furthest step reached, "command_lookup" and then "deployment". A
// "provision_error" setting forces the deployment outcome: a non-string value is dumped to text,
// and text that does not parse as an HRESULT becomes kFail. A parsed value of 0 therefore counts
// as success.
void provision(const Context& context, const Values& values, nlohmann::ordered_json& result) {
  result["errorPhase"] = "command_lookup";
  if (cmdlet_missing(context, "Add-AppxProvisionedPackage")) {
    fail_with(result, "POWERSHELL_ERROR", not_recognized_text("Add-AppxProvisionedPackage"),
              "System.Management.Automation.CommandNotFoundException", "CommandNotFoundException",
              "ObjectNotFound: (Add-AppxProvisionedPackage:String) [], CommandNotFoundException");
  } else {
    result["errorPhase"] = "deployment";
    uint32_t hr = 0;
    std::string message;
    if (auto forced = context.settings.find("provision_error"); forced != context.settings.end()) {
      const std::string text = forced->is_string() ? forced->get<std::string>() : forced->dump();
      if (!platform::hresult::parse(text, &hr)) hr = platform::hresult::kFail;
      message = platform::hresult::message(hr);
    } else if (auto provisioned = platform::provisioning::provision_package(values.package_path); !provisioned) {
      hr = provisioned.error().code;
      message = provisioned.error().message;
    }
    // hr stays 0 only when no error was forced and provision_package succeeded.
    if (hr == 0) {
      result["provisioned"] = true;
      result["success"] = true;
      return;
    }
    // The code is formatted as eight uppercase hex digits; for example, hr 0x1A2B gives
    // "HRESULT_0x00001A2B".
    fail_with(result, fmt::format("HRESULT_0x{:08X}", hr), message,
              "System.Runtime.InteropServices.COMException",
              "Microsoft.Dism.Commands.AddAppxProvisionedPackageCommand",
              "NotSpecified: (:) [Add-AppxProvisionedPackage], COMException");
  }
  // Reached after either failure path. A package already provisioned at the wanted version clears
  // every error field, errorPhase included, and sets all three flags.
  if (already_provisioned(values)) {
    result = fresh_result();
    result["success"] = result["provisioned"] = result["existingProvisioned"] = true;
  }
}

// [System.IO.File]::WriteAllText to the temporary path, then Move-Item -Force over the result.
bool write_result(const Context& context, const Values& values, const nlohmann::ordered_json& result) {
  // The temporary path is mapped to a host path for writing; a path that cannot be mapped counts
  // as a write failure.
  auto temp = platform::to_host(values.temp_result_path);
  if (!temp) return false;
  {
    // Truncates any earlier content; the inner scope closes the file before it is moved.
    std::ofstream file(*temp, std::ios::binary | std::ios::trunc);
    file << result.dump();
    if (!file.flush()) return false;
  }
  // The "result_move_fails" setting makes the move fail after the temporary file was written,
  // which leaves that file in place.
  if (context.settings.value("result_move_fails", false)) return false;
  // The move takes the Windows paths as they are and replaces an existing result, as Move-Item
  // -Force does.
  return platform::file_ops::move_file(values.temp_result_path, values.result_path,
                                       {.replace_existing = true})
      .ok();
}

}  // namespace

// Exit code 2 means the result could not be written, whatever the provisioning outcome; otherwise
// the code is 0 on success and 1 on failure.
Outcome run_provisioning(const Context& context) {
  std::string missing;
  const auto values = read_values(context.script, &missing);
  if (!values) return unreadable_script("provisioning", "no single literal value after " + missing);
  nlohmann::ordered_json result = fresh_result();
  provision(context, *values, result);
  if (!write_result(context, *values, result)) return Outcome{.out = {}, .err = {}, .exit_code = 2};
  return Outcome{.out = {}, .err = {}, .exit_code = result["success"].get<bool>() ? 0u : 1u};
}

}  // namespace powershell
