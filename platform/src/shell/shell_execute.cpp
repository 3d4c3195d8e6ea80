/*
 * Carries out ShellExecute-style requests and logs the outcome of each one as a row in the
 * shell_requests table of the machine database. execute starts at hop 0 in execute_at, which
 * lower-cases the verb, handles URLs and pin verbs, and resolves the file before open_file
 * dispatches on the file's kind. Programs and batch files run through start, which may first ask
 * for consent through a message box. Shortcuts recurse into execute_at one hop deeper, and
 * folders, internet shortcuts and other files are only recorded. done and failed record the row
 * before returning, so each path that ends a request in this file logs it; recorded_requests reads
 * the log back.
 */
#include "platform/shell_execute.h"

#include <fmt/format.h>

#include "files/file_locate.h"
#include "machine/machine_db.h"
#include "machine/machine_records.h"
#include "machine/schema_versions.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/shortcuts.h"

namespace platform::shell {

namespace {

// Same scheme as the other machine-database tables: the static_assert below ties the number of
// steps to this build's version for "shell_requests".
constexpr std::string_view kSchemaSteps[] = {
    R"sql(
CREATE TABLE shell_requests (
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  pid INTEGER NOT NULL,
  verb TEXT NOT NULL,
  file TEXT NOT NULL,
  parameters TEXT NOT NULL,
  directory TEXT NOT NULL,
  show_command INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  error INTEGER NOT NULL
);
)sql",
};
constexpr db::SchemaPart kSchema{.name = "shell_requests", .steps = kSchemaSteps};
static_assert(std::ssize(kSchemaSteps) == db::this_builds_version(kSchema.name));

constexpr std::string_view kConsentCaption = "User Account Control";

// A shortcut may point at another one; Windows gives up after a few hops, so do we.
constexpr int kMaxLinkHops = 4;

// These verbs only need the file to resolve; nothing is started, and the outcome text becomes the
// recorded result.
struct PinVerb {
  std::string_view verb;
  std::string_view outcome;
};
constexpr PinVerb kPinVerbs[] = {{"startpin", "pinned to Start"},
                                 {"startunpin", "unpinned from Start"},
                                 {"taskbarpin", "pinned to the taskbar"},
                                 {"taskbarunpin", "unpinned from the taskbar"}};

// Recording is a record of what happened, not part of it: a machine.db that cannot take the row
// does not undo a started program.
void record(const ExecuteRequest& request, std::string_view outcome, uint32_t error) {
  // Each failure here returns quietly, so a request still succeeds or fails on its own merits.
  auto database = db::Database::open_machine(kSchema);
  if (!database) return;
  auto row = database->prepare(
      "INSERT INTO shell_requests (time, pid, verb, file, parameters, directory, show_command, "
      "outcome, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!row) return;
  row->bind_text(1, records::now_text())
      .bind(2, records::current_pid())
      .bind_text(3, request.verb)
      .bind_text(4, request.file)
      .bind_text(5, request.parameters)
      .bind_text(6, request.directory)
      .bind(7, request.show_command)
      .bind_text(8, outcome)
      .bind(9, error);
  (void)row->run();
}

Result<ExecuteResult> done(const ExecuteRequest& request, std::string outcome) {
  record(request, outcome, 0);
  return ExecuteResult{.outcome = std::move(outcome), .process = std::nullopt};
}

// The error's message and code go into the row, and the same error is handed back to the caller.
Result<ExecuteResult> failed(const ExecuteRequest& request, Error error) {
  record(request, "failed: " + error.message, error.code);
  return error;
}

// The verb arrives already lower-cased by execute_at, so "Open" also counts as the default.
bool is_default_verb(const std::string& verb) { return verb.empty() || verb == "open"; }

Error no_verb(const ExecuteRequest& request) {
  return make_error(kNoAssociation, fmt::format("\"{}\" does not apply to {}", request.verb, request.file));
}

// The file as a Windows path: an absolute one as it is, a bare name searched as Windows searches
// programs (working folder, system folders, Path).
Result<std::string> resolve_file(const ExecuteRequest& request) {
  // For a missing absolute path, a parent that exists gives kFileNotFound and one that does not
  // gives kPathNotFound; otherwise the located item's Windows form is used.
  if (path::is_absolute(request.file)) {
    auto item = files_detail::locate(request.file);
    if (!item) return item.error();
    if (!item->exists) {
      return make_error(item->parent_exists ? win32::kFileNotFound : win32::kPathNotFound,
                        fmt::format("opening {}", request.file));
    }
    return item->windows;
  }
  // A relative name is searched for by process::resolve_program, starting from the request's
  // directory.
  return process::resolve_program(
      {.application = request.file, .working_folder = request.directory});
}

bool is_elevation(const ExecuteRequest& request) { return request.verb == "runas"; }

// With no current machine the caller counts as not elevated, so a runas request gets the prompt.
bool caller_is_elevated() {
  auto machine = Machine::current();
  return machine && (*machine)->settings().elevated;
}

// The consent box of User Account Control, answered by the dialog provider: yes starts the
// program elevated, anything else is ERROR_CANCELLED as when the user declines.
Status ask_consent(const ExecuteRequest& request, const std::string& program) {
  std::string text = fmt::format("Do you want to allow this app to make changes to your device?\n{}", program);
  if (!request.parameters.empty()) text += "\n" + request.parameters;
  const int answer = dialogs::message_box(text, kConsentCaption, dialogs::kMbYesNo | dialogs::kMbIconWarning);
  // Only a yes answer lets the start go ahead; every other answer becomes kCancelled.
  if (answer == dialogs::kIdYes) return {};
  return make_error(win32::kCancelled, "the user declined the elevation of " + program);
}

Result<ExecuteResult> start(const ExecuteRequest& request, const std::string& application,
                            const std::string& command_line) {
  // An elevated caller starts elevated children without a prompt, as Windows does.
  const bool elevate = is_elevation(request) && !caller_is_elevated();
  if (elevate) {
    if (auto consent = ask_consent(request, application); !consent) return failed(request, consent.error());
  }
  std::vector<std::pair<std::string, std::string>> environment;
  // The variable is set for every runas request, including one from an elevated caller that
  // skipped the prompt.
  if (is_elevation(request)) environment.emplace_back(kElevatedProcessVariable, "1");
  auto child = process::start({.application = application,
                               .command_line = command_line,
                               .working_folder = request.directory,
                               .environment = std::move(environment)});
  if (!child) return failed(request, child.error());
  // The outcome is recorded before the process is moved out, and the process is returned only when
  // the request asks to keep it.
  ExecuteResult result{.outcome = fmt::format("started pid {}", child->pid()), .process = std::nullopt};
  record(request, result.outcome, 0);
  if (request.keep_process) result.process = std::move(*child);
  return result;
}

Result<ExecuteResult> start_program(const ExecuteRequest& request, const std::string& program) {
  // Programs accept only the default verbs and runas; anything else fails with kNoAssociation.
  if (!is_default_verb(request.verb) && request.verb != "runas") return failed(request, no_verb(request));
  std::string command_line = process::quote_argument(program);
  if (!request.parameters.empty()) command_line += " " + request.parameters;
  return start(request, program, command_line);
}

// A batch file runs in the command interpreter of the machine, as ShellExecute runs it.
Result<ExecuteResult> start_script(const ExecuteRequest& request, const std::string& script) {
  if (!is_default_verb(request.verb) && request.verb != "runas") return failed(request, no_verb(request));
  auto cmd = process::resolve_program({.application = "cmd.exe"});
  if (!cmd) return failed(request, cmd.error());
  std::string inner = process::quote_argument(script);
  if (!request.parameters.empty()) inner += " " + request.parameters;
  // The command line is the quoted cmd.exe, then /c, then the quoted script and its parameters
  // wrapped together in one more pair of quotes.
  return start(request, *cmd, fmt::format("{} /c \"{}\"", process::quote_argument(*cmd), inner));
}

Result<ExecuteResult> execute_at(const ExecuteRequest& request, int hops);

// The link's arguments come first and the request's parameters follow them. The link's working
// directory replaces the request's only when it is not empty.
Result<ExecuteResult> open_link(const ExecuteRequest& request, const std::string& file, int hops) {
  auto link = shortcuts::load_link(file);
  if (!link) return failed(request, link.error());
  ExecuteRequest target = request;
  target.file = link->target;
  target.parameters = link->arguments;
  if (!request.parameters.empty()) target.parameters += " " + request.parameters;
  if (!link->working_directory.empty()) target.directory = link->working_directory;
  return execute_at(target, hops + 1);
}

Result<ExecuteResult> open_file(const ExecuteRequest& request, const std::string& file, int hops) {
  auto item = files_detail::locate(file);
  // A folder accepts the default verbs and "explore", and nothing is started for it.
  if (item && item->is_directory) {
    if (!is_default_verb(request.verb) && request.verb != "explore") return failed(request, no_verb(request));
    return done(request, "folder opened");
  }
  // ASCII lower-casing lets ".EXE" and ".Bat" match. Programs and scripts are tried before the
  // default-verb check because they also accept runas.
  const std::string extension = path::ascii_lower(path::extension(file));
  if (extension == ".exe" || extension == ".com") return start_program(request, file);
  if (extension == ".bat" || extension == ".cmd") return start_script(request, file);
  if (!is_default_verb(request.verb)) return failed(request, no_verb(request));
  if (extension == ".lnk") return open_link(request, file, hops);
  if (extension == ".url") {
    auto shortcut = shortcuts::load_internet_shortcut(file);
    if (!shortcut) return failed(request, shortcut.error());
    return done(request, "url recorded: " + shortcut->url);
  }
  // Any other extension only records this outcome; no program is started.
  return done(request, "opened with its associated program");
}

Result<ExecuteResult> execute_at(const ExecuteRequest& given, int hops) {
  ExecuteRequest request = given;
  request.verb = path::ascii_lower(given.verb);
  // The first request is hop 0 and each shortcut adds one, so four shortcuts in a row are followed
  // and a fifth fails with kCantResolve.
  if (hops > kMaxLinkHops) {
    return failed(request, make_error(win32::kCantResolve, "too many shortcuts in a row"));
  }
  // URLs are handled before resolve_file, so they never need to exist as files.
  if (path_is_url(request.file)) {
    if (!is_default_verb(request.verb)) return failed(request, no_verb(request));
    return done(request, "url recorded");
  }
  auto file = resolve_file(request);
  if (!file) return failed(request, file.error());
  // Pin verbs come after resolve_file, so pinning a missing file still fails.
  for (const PinVerb& pin : kPinVerbs) {
    if (request.verb == pin.verb) return done(request, std::string(pin.outcome));
  }
  return open_file(request, *file, hops);
}

}  // namespace

bool path_is_url(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    const bool digit = c >= '0' && c <= '9';
    if (!letter(c) && !digit && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<ExecuteResult> execute(const ExecuteRequest& request) { return execute_at(request, 0); }

// Rows come back ordered by id; any failure to open, prepare or step is returned as the error.
Result<std::vector<RecordedRequest>> recorded_requests() {
  auto database = db::Database::open_machine(kSchema);
  if (!database) return database.error();
  auto rows = database->prepare(
      "SELECT id, time, pid, verb, file, parameters, directory, show_command, outcome, error "
      "FROM shell_requests ORDER BY id");
  if (!rows) return rows.error();
  std::vector<RecordedRequest> out;
  for (;;) {
    auto more = rows->step();
    if (!more) return more.error();
    if (!*more) return out;
    RecordedRequest r;
    r.id = rows->column_int64(0);
    r.time = rows->column_text(1);
    r.pid = static_cast<uint32_t>(rows->column_int64(2));
    r.verb = rows->column_text(3);
    r.file = rows->column_text(4);
    r.parameters = rows->column_text(5);
    r.directory = rows->column_text(6);
    r.show_command = static_cast<int>(rows->column_int64(7));
    r.outcome = rows->column_text(8);
    r.error = static_cast<uint32_t>(rows->column_int64(9));
    out.push_back(std::move(r));
  }
}

}  // namespace platform::shell
