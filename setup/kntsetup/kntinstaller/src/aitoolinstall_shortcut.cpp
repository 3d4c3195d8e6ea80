// The AI tool's desktop shortcut, made by the installed product once the helper succeeded.
#include "aitoolinstall.h"
#include "desktop_launch.h"
#include "kntbase/kntprocesstoolhelp.h"
#include "platform/file_writer.h"
#include "script_globals.h"
#include "source_log.h"

namespace kntsetup::installer {

// The program path comes from two script globals, with environment variables expanded in the
// folder. If either global is empty or the program file is missing, the call returns false without
// running anything.
bool SetupAiToolDesktopShortcut(lua_State* L, std::chrono::milliseconds limit) {
  std::string folder = GlobalText(L, "global_install_path");
  ExpandEnvString(folder);
  const std::string program_name = GlobalText(L, "global_main_app_name");
  if (folder.empty() || program_name.empty()) {
    AITOOL_LOG(L"[AiToolInstall] shortcut setup skipped: Corvanta path config is empty.");
    return false;
  }
  // A separator is added only when the folder lacks one, so "C:\App" and "C:\App\" both lead to
  // "C:\App\" followed by the program name.
  const std::string program =
      folder + (folder.ends_with('\\') ? "" : "\\") + program_name;
  auto attributes = platform::file_writer::get_attributes(program);
  if (!attributes) {
    AITOOL_LOG(L"[AiToolInstall] shortcut setup skipped: Corvanta executable not found, path=%ls "
               L"error=%lu.",
               WIDE_ARG(program), static_cast<unsigned long>(attributes.code()));
    return false;
  }
  // The program runs as the desktop user and is waited for at most limit. The run's success is
  // both logged and returned.
  const DesktopRunResult run =
      RunAsDesktopUserWithin(program, "--setup-ai-tool-shortcut chatgpt_codex", limit);
  AITOOL_LOG(L"[AiToolInstall] AI tool desktop shortcut setup completed=%d exitCode=%lu path=%ls.",
             run.succeeded() ? 1 : 0, static_cast<unsigned long>(run.exit_code), WIDE_ARG(program));
  return run.succeeded();
}

}  // namespace kntsetup::installer
