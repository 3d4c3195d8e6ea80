#include "platform/resources.h"

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <optional>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {
namespace {

struct Row {
  std::string_view type;
  std::string_view name;
  std::span<const uint8_t> bytes;
};

// The program's own rows (registered by the generated tables before main) and, while a test has
// put one in place, the test's table. One mutex guards both; it is reached through a function so
// that registration from other translation units' static initialisers finds it constructed.
struct Tables {
  std::mutex mutex;
  std::vector<Row> program;
  std::optional<std::vector<resources::OwnedResource>> test;
};

Tables& tables() {
  static Tables instance;
  return instance;
}

// "#252" and "#0252" name the same id, as FindResource reads them; anything else is a text name.
std::optional<uint32_t> numeric_id(std::string_view text) {
  if (text.size() < 2 || text.front() != '#') return std::nullopt;
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

bool same_name(std::string_view a, std::string_view b) {
  auto id_a = numeric_id(a);
  auto id_b = numeric_id(b);
  if (id_a || id_b) return id_a == id_b;
  return path::equal_names(a, b);
}

// The rows in force: the test's table while one is in place, else the program's own.
std::vector<Row> active_rows(const Tables& t) {
  if (!t.test) return t.program;
  std::vector<Row> rows;
  rows.reserve(t.test->size());
  for (const auto& owned : *t.test) {
    rows.push_back({owned.type,
                    owned.name,
                    {reinterpret_cast<const uint8_t*>(owned.bytes.data()), owned.bytes.size()}});
  }
  return rows;
}

}  // namespace

bool register_embedded_resources(const EmbeddedResource* entries, std::size_t count) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  for (std::size_t i = 0; i < count; ++i) {
    const EmbeddedResource& e = entries[i];
    t.program.push_back({e.type, e.name, {e.begin, static_cast<std::size_t>(e.end - e.begin)}});
  }
  return true;
}

}  // namespace platform

namespace platform::resources {

std::string numeric_name(uint32_t id) { return fmt::format("#{}", id); }

Result<std::span<const uint8_t>> find(std::string_view type, std::string_view name) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  bool type_seen = false;
  for (const Row& row : active_rows(t)) {
    if (!same_name(row.type, type)) continue;
    type_seen = true;
    if (same_name(row.name, name)) return row.bytes;
  }
  if (!type_seen) {
    return make_error(win32::kResourceTypeNotFound,
                      fmt::format("no resource of type {} in the program", type));
  }
  return make_error(win32::kResourceNameNotFound,
                    fmt::format("no resource {} of type {} in the program", name, type));
}

void set_table_for_testing(std::vector<OwnedResource> rows) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  t.test = std::move(rows);
}

void restore_program_table() {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  t.test.reset();
}

}  // namespace platform::resources
