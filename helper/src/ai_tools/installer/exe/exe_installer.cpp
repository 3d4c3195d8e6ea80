/*
 * Runs an .exe setup package as a child process and turns its outcome into an AiToolsError.
 * install_exe builds a request with the silent argument list and hands it to run_installer.
 * run_installer checks the path, starts the child in the package's folder with its output
 * discarded, waits with no time limit, and judges the exit code with is_success_exit_code. Each
 * stage logs one line keyed by operation id and tool id. Each failure gets its own error code,
 * with an OS_ERROR_ or EXIT_CODE_ detail where one applies.
 */
#include "ai_tools/installer/exe/exe_installer.h"

#include <fmt/format.h>

#include "logging/field.h"
#include "logging/logger.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace lumivane_lib::ai_tools::installer::exe {
namespace {

spdlog::logger& log() { return logging::logger(kLogTarget); }

// Every error built here passes false as the retryable flag, so callers see all exe-route failures
// as not retryable; detail becomes technical_detail and is absent by default.
AiToolsError route_error(std::string_view code, AiToolsErrorKind kind,
                         std::optional<std::string> detail = std::nullopt) {
  AiToolsError error = AiToolsError::make(code, kind, false);
  error.technical_detail = std::move(detail);
  return error;
}

// The text after the last dot of the file name is "exe" (any case) and a file stands there.
bool is_exe_package(std::string_view path) {
  const std::string name = platform::path::file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || platform::path::ascii_lower(name.substr(dot + 1)) != "exe") {
    return false;
  }
  // A missing path or a failed attribute query gives no value, and that counts as not a package.
  auto attributes = platform::file_writer::get_attributes(path);
  return attributes && (*attributes & platform::file_writer::kAttributeDirectory) == 0;
}

std::string os_error_field(const platform::Error& error) {
  // Renders the code in an option-like form for the log: 0 becomes None, and 5 becomes Some(5).
  return error.code == 0 ? std::string("None") : fmt::format("Some({})", error.code);
}

platform::Result<platform::process::Child> start_setup(const InstallerRequest& request) {
  // The package path is the first word of the command line and the request's arguments follow it,
  // so setup.exe with {"/S"} becomes the two words setup.exe and /S before joining.
  std::vector<std::string> words{request.package_path};
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  // The child runs from the package's parent folder, inherits stdin, and has stdout and stderr
  // discarded.
  return platform::process::start({
      .application = request.package_path,
      .command_line = platform::process::join_command_line(words),
      .working_folder = platform::path::parent(request.package_path),
      .std_in = platform::process::Stdio::Inherit,
      .std_out = platform::process::Stdio::Null,
      .std_err = platform::process::Stdio::Null,
  });
}

}  // namespace

std::vector<std::string> silent_arguments() { return {"/S"}; }

bool is_success_exit_code(uint32_t code) {
  // Zero and both reboot codes count as success, so an installer that asks for a restart still
  // completes the install.
  return code == 0 || code == kRebootStarted || code == kRebootRequired;
}

common::Expected<void, AiToolsError> run_installer(const InstallerRequest& request) {
  const std::string_view tool = to_string(request.tool);
  if (!is_exe_package(request.package_path)) {
    return common::unexpected(
        route_error(codes::kExePackageInvalid, AiToolsErrorKind::ExePackageInvalid));
  }
  // The sanitized path is used only in log lines; the raw request path is what gets started.
  const std::string path = logging::sanitize_field(request.package_path);
  log().info(
      "ai_tools exe_installer_starting operation_id={} tool_id={} package_path={} "
      "argument_count={}",
      request.operation_id, tool, path, request.arguments.size());
  auto child = start_setup(request);
  if (!child) {
    const platform::Error& error = child.error();
    log().error(
        "ai_tools exe_installer_start_failed operation_id={} tool_id={} package_path={} "
        "os_error={} error={}",
        request.operation_id, tool, path, os_error_field(error),
        logging::sanitize_field(error.message));
    std::optional<std::string> detail;
    // A zero OS code leaves the detail empty instead of reporting OS_ERROR_0.
    if (error.code != 0) detail = fmt::format("OS_ERROR_{}", error.code);
    return common::unexpected(route_error(codes::kExeInstallerStartFailed,
                                          AiToolsErrorKind::ExeInstallerStartFailed, detail));
  }
  const platform::process::Pid pid = child->pid();
  // Blocks the calling thread until the installer exits, with no timeout.
  auto code = child->wait(platform::process::kInfinite);
  if (!code) {
    const platform::Error& error = code.error();
    log().error(
        "ai_tools exe_installer_wait_failed operation_id={} tool_id={} package_path={} "
        "process_id={} os_error={} error={}",
        request.operation_id, tool, path, pid, os_error_field(error),
        logging::sanitize_field(error.message));
    return common::unexpected(route_error(codes::kExeInstallerWaitFailed,
                                          AiToolsErrorKind::ExeInstallerWaitFailed,
                                          fmt::format("OS_ERROR_{}", error.code)));
  }
  if (is_success_exit_code(*code)) {
    log().info(
        "ai_tools exe_installer_completed operation_id={} tool_id={} package_path={} "
        "process_id={} exit_code={}",
        request.operation_id, tool, path, pid, *code);
    return {};
  }
  log().error(
      "ai_tools exe_installer_failed operation_id={} tool_id={} package_path={} process_id={} "
      "exit_code={}",
      request.operation_id, tool, path, pid, *code);
  // The exit code is printed as a signed 32-bit value, so a code with the high bit set shows as
  // negative; for example, 0xFFFFFFFF gives EXIT_CODE_-1.
  return common::unexpected(route_error(codes::kExeInstallerFailed,
                                        AiToolsErrorKind::ExeInstallerFailed,
                                        fmt::format("EXIT_CODE_{}", static_cast<int32_t>(*code))));
}

// The single entry point for callers; it always supplies silent_arguments, so an installer is
// never launched here with an empty argument list.
common::Expected<void, AiToolsError> install_exe(std::string_view operation_id, AiToolId tool,
                                                 std::string_view package_path) {
  return run_installer({.operation_id = std::string(operation_id),
                        .tool = tool,
                        .package_path = std::string(package_path),
                        .arguments = silent_arguments()});
}

}  // namespace lumivane_lib::ai_tools::installer::exe
