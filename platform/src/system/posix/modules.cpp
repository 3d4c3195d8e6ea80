/*
 * Loads a shared library from bytes in memory: the bytes go into an anonymous memfd file, that
 * file is opened with dlopen through its /proc/self/fd path, and the descriptor is then closed.
 * Symbols are looked up with dlsym on the kept handle.
 */
#include "platform/modules.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.h"

namespace platform::modules {
namespace {

Status write_all(int fd, std::span<const uint8_t> bytes, const std::string& context) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried; a zero-byte write is reported as EIO so the loop cannot
    // spin forever.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return error_from_errno(written < 0 ? errno : EIO, context);
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

Result<void*> Module::symbol(std::string_view name) const {
  const std::string text(name);
  void* address = ::dlsym(handle_, text.c_str());
  // A null address is reported as a missing procedure.
  if (address == nullptr) return make_error(win32::kProcNotFound, "finding " + text + " in a module");
  return address;
}

Result<Module> open_from_bytes(std::string_view name, std::span<const uint8_t> bytes) {
  const std::string context = "opening the module " + std::string(name);
  // MFD_CLOEXEC keeps the descriptor from passing to programs started through exec.
  const int fd = ::memfd_create(std::string(name).c_str(), MFD_CLOEXEC);
  if (fd < 0) return error_from_errno(errno, context);
  if (auto written = write_all(fd, bytes, context); !written) {
    ::close(fd);
    return written.error();
  }
  const std::string file = "/proc/self/fd/" + std::to_string(fd);
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror is read right after the failing dlopen, before any other call can replace its message.
  const char* reason = handle == nullptr ? ::dlerror() : nullptr;
  ::close(fd);  // the loader keeps its own mapping
  if (handle == nullptr) {
    return make_error(win32::kModNotFound, context + ": " + (reason ? reason : "not loadable"));
  }
  return Module(handle);
}

}  // namespace platform::modules
