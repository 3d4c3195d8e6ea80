// The scripts' HTTP report in KNTInstaller: libcurl's code is mapped only now, from the module the
// program carries, and stays loaded for the rest of the run.
#include <fmt/format.h>

#include <string>

#include "http_module.h"
#include "kntscriptengine/http_report.h"
#include "platform/dialogs.h"
#include "platform/modules.h"
#include "platform/resources.h"

namespace kntsetup::script {
namespace {

platform::Result<installer::HttpModuleEntry> open_http_module() {
  auto bytes = platform::resources::find(
      platform::resources::numeric_name(10),
      platform::resources::numeric_name(installer::kHttpModuleResourceId));
  if (!bytes) return bytes.error();
  auto module = platform::modules::open_from_bytes(installer::kHttpModuleName, *bytes);
  if (!module) return module.error();
  auto entry = module->symbol(installer::kHttpModuleEntry);
  if (!entry) return entry.error();
  return reinterpret_cast<installer::HttpModuleEntry>(*entry);
}

}  // namespace

int PostHttpReport(const std::string& url, const std::string& body) {
  // Opened once; a module that cannot be opened is not tried again.
  static const platform::Result<installer::HttpModuleEntry> entry = open_http_module();
  if (!entry) {
    platform::dialogs::debug_output(
        fmt::format("HttpPost cannot send: {}", entry.error().message));
    return -1;
  }
  return (*entry)(url.data(), url.size(), body.data(), body.size());
}

}  // namespace kntsetup::script
