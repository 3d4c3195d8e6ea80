#include "program.h"

#include <cstdio>

#include "platform/call_record.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/windows.h"
#include "standin.h"

namespace standins {

void run_program(const ProgramRun& run) {
  // The record, the window and its removal share one machine.db connection.
  const platform::KeepMachineDatabaseOpen keep_database_open;
  if (auto recorded =
          platform::calls::record(run.file_name, run.mode, run.arguments, program_path());
      !recorded) {
    std::fprintf(stderr, "%s: recording the call failed: %s\n", run.file_name.c_str(),
                 recorded.error().message.c_str());
  }
  const nlohmann::json own = settings(run.settings_key, run.mode);
  platform::windows::Hwnd window = 0;
  // A failed window registration is only reported; the program still waits and exits as
  // configured.
  if (!run.window_class.empty()) {
    auto created = platform::windows::create_window(run.window_class, run.window_title);
    if (created) {
      window = *created;
    } else {
      std::fprintf(stderr, "%s: registering the window failed: %s\n", run.file_name.c_str(),
                   created.error().message.c_str());
    }
  }
  // With no "run_ms" the wait is 0.
  stay_running(integer(own, "run_ms", 0));
  if (window != 0) (void)platform::windows::destroy_window(window);
  platform::exit_process(exit_code(own));
}

}  // namespace standins
