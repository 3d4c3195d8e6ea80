#include "platform/pending_renames.h"

#include <fmt/format.h>

#include "files/file_locate.h"
#include "machine/posix/exclusive_lock.h"
#include "platform/errors.h"
#include "platform/file_ops.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::pending_renames {

namespace {

constexpr std::string_view kNtPrefix = "\\??\\";
constexpr char kReplaceMark = '!';

registry::KeyPath session_manager() {
  return registry::KeyPath{.root = registry::Root::LocalMachine, .subkey = kSessionManagerKey};
}

// The value keeps empty items (the destination of a delete), which a plain REG_MULTI_SZ list
// cannot hold, so its bytes are built and read here: every item with its terminator, then one
// more terminator for the end of the list.
std::string encode(const std::vector<std::string>& items) {
  std::u16string units;
  for (const std::string& item : items) {
    units += text::utf8_to_utf16(item);
    units += u'\0';
  }
  units += u'\0';
  return text::utf16_to_le_bytes(units);
}

std::vector<std::string> decode(const std::string& bytes) {
  std::u16string units = text::le_bytes_to_utf16(bytes);
  if (!units.empty() && units.back() == u'\0') units.pop_back();  // the end of the list
  std::vector<std::string> items;
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    items.push_back(text::utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

Result<std::vector<std::string>> read_items() {
  auto value = registry::query_value(session_manager(), kValueName, registry::View::Native64);
  if (!value) {
    if (value.code() == win32::kFileNotFound) return std::vector<std::string>{};
    return value.error();
  }
  if (value->type != registry::Type::MultiSz) return std::vector<std::string>{};
  return decode(value->data);
}

Result<std::string> full_path(std::string_view path) {
  auto normal = path::normalize(path);
  if (!normal) return normal.error();
  if (!path::is_absolute(*normal)) {
    return make_error(win32::kInvalidName, fmt::format("{} is not an absolute path", path));
  }
  return *normal;
}

// The value is read, changed and written back whole; the processes that record or carry out
// operations take this lock from the read to the write, so that an operation recorded at the
// same moment as another is kept, not written over.
Result<ExclusiveLock> lock_the_list() {
  auto machine = Machine::current();
  if (!machine) return machine.error();
  return ExclusiveLock::acquire((*machine)->root() / "locks" / "pending_renames.lock");
}

// Adds one operation to the list read under the lock: `items` as they are now.
Status append_locked(std::vector<std::string> items, const std::string& source,
                     const std::string& destination) {
  items.push_back(source);
  items.push_back(destination);
  auto created = registry::create_key(session_manager(), registry::View::Native64);
  if (!created) return created.error();
  const registry::Value value{.type = registry::Type::MultiSz, .data = encode(items)};
  return registry::set_value(session_manager(), kValueName, value, registry::View::Native64);
}

Status record(const std::string& source, const std::string& destination) {
  auto lock = lock_the_list();
  if (!lock) return lock.error();
  auto items = read_items();
  if (!items) return items.error();
  return append_locked(std::move(*items), source, destination);
}

std::string strip_prefix(std::string_view item) {
  if (item.starts_with(kNtPrefix)) item.remove_prefix(kNtPrefix.size());
  return std::string(item);
}

// Whether `path` is `place` or lies inside the folder `place` (by the machine's name rule).
bool lies_at(std::string_view path, std::string_view place) {
  for (std::string at(path);; at = path::parent(at)) {
    if (path::equal_names(at, place)) return true;
    if (at.empty() || path::parent(at) == at) return false;
  }
}

// Whether the last of the recorded operations `items` that reaches `path` is a delete of it:
// a move from or onto the path (or a folder holding it) that comes later may put a file there
// again, which only a delete after it removes.
bool ends_deleted(const std::vector<std::string>& items, const std::string& path) {
  bool deleted = false;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const std::string source = strip_prefix(items[i]);
    std::string_view target = items[i + 1];
    if (target.empty()) {
      if (path::equal_names(source, path)) deleted = true;
      continue;
    }
    if (target.starts_with(kReplaceMark)) target.remove_prefix(1);
    if (lies_at(path, source) || lies_at(path, strip_prefix(target))) deleted = false;
  }
  return deleted;
}

Status run(const Operation& operation) {
  if (operation.destination.empty()) {
    auto item = files_detail::locate(operation.source);
    if (!item) return item.error();
    if (item->is_directory) return file_ops::remove_directory(operation.source);
    return file_ops::delete_file(operation.source);
  }
  return file_ops::move_file(operation.source, operation.destination,
                             {.replace_existing = operation.replace_existing});
}

}  // namespace

Status delete_at_reboot(std::string_view path) {
  auto source = full_path(path);
  if (!source) return source.error();
  return record(std::string(kNtPrefix) + *source, "");
}

Result<bool> delete_at_reboot_once(std::string_view path) {
  auto source = full_path(path);
  if (!source) return source.error();
  auto lock = lock_the_list();
  if (!lock) return lock.error();
  auto items = read_items();
  if (!items) return items.error();
  if (ends_deleted(*items, *source)) return false;
  auto recorded = append_locked(std::move(*items), std::string(kNtPrefix) + *source, "");
  if (!recorded) return recorded.error();
  return true;
}

Status move_at_reboot(std::string_view from, std::string_view to, bool replace_existing) {
  auto source = full_path(from);
  if (!source) return source.error();
  auto destination = full_path(to);
  if (!destination) return destination.error();
  std::string target = std::string(kNtPrefix) + *destination;
  if (replace_existing) target.insert(target.begin(), kReplaceMark);
  return record(std::string(kNtPrefix) + *source, target);
}

Result<std::vector<Operation>> pending() {
  auto items = read_items();
  if (!items) return items.error();
  std::vector<Operation> operations;
  for (size_t i = 0; i + 1 < items->size(); i += 2) {
    std::string_view target = (*items)[i + 1];
    Operation operation;
    operation.source = strip_prefix((*items)[i]);
    if (target.starts_with(kReplaceMark)) {
      operation.replace_existing = true;
      target.remove_prefix(1);
    }
    operation.destination = strip_prefix(target);
    operations.push_back(std::move(operation));
  }
  return operations;
}

Result<std::vector<Outcome>> carry_out() {
  auto lock = lock_the_list();
  if (!lock) return lock.error();
  auto operations = pending();
  if (!operations) return operations.error();
  std::vector<Outcome> outcomes;
  for (const Operation& operation : *operations) {
    outcomes.push_back(Outcome{.operation = operation, .result = run(operation)});
  }
  if (!operations->empty()) {
    auto removed = registry::delete_value(session_manager(), kValueName, registry::View::Native64);
    if (!removed && removed.code() != win32::kFileNotFound) return removed.error();
  }
  return outcomes;
}

}  // namespace platform::pending_renames
