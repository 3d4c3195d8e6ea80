// regsvr32.exe stand-in: "[/u] [/s] dll..." as the install scripts use it; other switches fail
// with regsvr32's message.
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "registration.h"

int main(int argc, char** argv) {
  platform::console::keep_running_on_closed_output();
  const std::vector<std::string> words(argv + 1, argv + argc);
  platform::exit_process(static_cast<uint32_t>(regsvr32::run(words)));
}
