// pqstat.dll stand-in: the product's statistics library. It sends nothing anywhere: each of its
// twenty exports records its call with its arguments and returns.
//
// Every argument and result is one 32-bit cell (see library.h); "text" is the address of a
// NUL-terminated narrow text. Numbers are recorded as the unsigned value of their cell.
//
//   stat_init()                                   1, or machine.json "init_result" (0 or 1)
//   stat_proxy(text host, port)                   0
//   stat_dispatch_addr / stat_online_addr / stat_action_addr / stat_install_addr /
//   stat_loginout_addr (text host, port)          0
//   stat_unionid(id), stat_appid(id), stat_level(level), stat_version(packed version),
//   stat_install(kind), stat_close(wait)          0
//   stat_version_ex(major, minor, build, revision) 0
//   stat_online(), stat_offline()                 0
//   stat_action(id, flag)                         0; the flag is recorded as its low byte
//   stat_mutilaction(address of 32-bit ids, count, flag)
//                                                 0; ids recorded as a list, the flag as its low
//                                                 byte
//   stat_app_install(text name, kind)             0
//   stat_http_post(text url, body address or 0, body bytes, flag)
//                                                 1 ("sent"), or machine.json "http_post_result";
//                                                 the body is recorded as text, null for 0
//
// machine.json "standins"."pqstat": "init_result" (default 1), "http_post_result" (default 1).
#include <algorithm>
#include <string_view>
#include <vector>

#include "library.h"
#include "platform/native_modules.h"
#include "standin.h"

namespace {

using standins::Cell;
using Json = nlohmann::json;

// Bounds on what a caller's count or length may make the library read.
constexpr uint32_t kMaxActions = 4096;
constexpr uint32_t kMaxBodyBytes = 16u << 20;

const void* self() { return reinterpret_cast<const void*>(&self); }

void record(std::string_view function, Json arguments) {
  standins::record_call("pqstat.dll", function, arguments, self());
}

Cell configured(std::string_view key, int64_t fallback) {
  return static_cast<Cell>(standins::integer(standins::settings("pqstat"), key, fallback));
}

Cell address_call(std::string_view function, Cell host, Cell port) {
  record(function, Json::array({standins::narrow_text(host), port}));
  return 0;
}

Cell number_call(std::string_view function, Cell value) {
  record(function, Json::array({value}));
  return 0;
}

Json action_ids(Cell ids, uint32_t count) {
  Json list = Json::array();
  if (ids == 0) return list;
  const uint32_t* first = platform::native::cell_pointer<const uint32_t>(ids);
  for (uint32_t i = 0; i < std::min(count, kMaxActions); ++i) list.push_back(first[i]);
  return list;
}

}  // namespace

extern "C" {

Cell stat_init() {
  record("stat_init", Json::array());
  return configured("init_result", 1);
}
Cell stat_proxy(Cell host, Cell port) { return address_call("stat_proxy", host, port); }
Cell stat_dispatch_addr(Cell host, Cell port) {
  return address_call("stat_dispatch_addr", host, port);
}
Cell stat_online_addr(Cell host, Cell port) { return address_call("stat_online_addr", host, port); }
Cell stat_action_addr(Cell host, Cell port) { return address_call("stat_action_addr", host, port); }
Cell stat_install_addr(Cell host, Cell port) {
  return address_call("stat_install_addr", host, port);
}
Cell stat_loginout_addr(Cell host, Cell port) {
  return address_call("stat_loginout_addr", host, port);
}
Cell stat_unionid(Cell id) { return number_call("stat_unionid", id); }
Cell stat_appid(Cell id) { return number_call("stat_appid", id); }
Cell stat_level(Cell level) { return number_call("stat_level", level); }
Cell stat_version(Cell version) { return number_call("stat_version", version); }
Cell stat_version_ex(Cell major, Cell minor, Cell build, Cell revision) {
  record("stat_version_ex", Json::array({major, minor, build, revision}));
  return 0;
}
Cell stat_online() {
  record("stat_online", Json::array());
  return 0;
}
Cell stat_offline() {
  record("stat_offline", Json::array());
  return 0;
}
Cell stat_action(Cell id, Cell flag) {
  record("stat_action", Json::array({id, flag & 0xFFu}));
  return 0;
}
Cell stat_mutilaction(Cell ids, Cell count, Cell flag) {
  record("stat_mutilaction", Json::array({action_ids(ids, count), count, flag & 0xFFu}));
  return 0;
}
Cell stat_install(Cell kind) { return number_call("stat_install", kind); }
Cell stat_close(Cell wait) { return number_call("stat_close", wait); }
Cell stat_app_install(Cell name, Cell kind) {
  record("stat_app_install", Json::array({standins::narrow_text(name), kind}));
  return 0;
}
Cell stat_http_post(Cell url, Cell body, Cell length, Cell flag) {
  record("stat_http_post",
         Json::array({standins::narrow_text(url),
                      standins::bytes(body, std::min(length, kMaxBodyBytes)), length, flag}));
  return configured("http_post_result", 1);
}

}  // extern "C"
