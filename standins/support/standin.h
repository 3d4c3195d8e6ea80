// What the product stand-ins share: their behaviour from machine.json, the wait while a program
// "runs", and the path of the program or library that took a call.
//
// machine.json holds one object per stand-in under "standins", with optional per-mode overrides:
//     "standins": {
//       "corvanta": {"exit_code": 0, "run_ms": 0,
//                    "modes": {"start": {"run_ms": -1}, "uninstall": {"exit_code": 3}}},
//       "webview2_bootstrapper": {"exit_code": 0, "delay_ms": 0, "version": "130.0.2849.80"}
//     }
// Every stand-in documents its own keys in its main file; absent keys take the stand-in's
// defaults. The document is read afresh on every call, so a test may change it between calls.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace standins {

// The stand-in's settings with the mode's overrides merged over them (an object; empty when
// machine.json says nothing or cannot be read).
nlohmann::json settings(std::string_view standin, std::string_view mode = {});

// A number from `settings`, or `fallback` when the key is absent or not a number.
int64_t integer(const nlohmann::json& settings, std::string_view key, int64_t fallback);
// An exit code: any integer, negative ones as their 32-bit two's-complement value.
uint32_t exit_code(const nlohmann::json& settings, uint32_t fallback = 0);

// Programs call this first thing: close requests (SIGTERM, what a polite close sends; the signal
// a window's close message brings; SIGINT and SIGHUP, the terminal's interrupt and hang-up) are
// then taken by stay_running instead of ending the program at once.
void take_close_requests();
// Waits `ms` milliseconds, or until a close request when `ms` is negative. Returns true when a
// close request ended the wait.
bool stay_running(int64_t ms);

// The Windows path of this program ("C:\...\Corvanta.exe"); "" when it lies outside the machine.
std::string program_path();
// The Windows path of the shared object holding `address` (a library stand-in passes one of its
// own functions); "" when it lies outside the machine.
std::string module_path(const void* address);

}  // namespace standins
