// What the helper's MSIX and Claude routes need of a fresh machine, as a Windows 11 machine
// brings it: the system programs (Windows PowerShell and taskkill are the stand-ins), the AppX
// deployment and client licence services and App Installer; and the sideloading policy that
// sends Codex to the portable route.
#pragma once

#include <gtest/gtest.h>

#include "platform/package_store.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/system_programs.h"
#include "support/scratch_machine.h"

namespace knt::e2e {

// The system programs, the AppX deployment service (running) and App Installer.
inline void prepare_appx_machine(test::ScratchMachine& machine) {
  namespace services = platform::services;
  ASSERT_TRUE(platform::install_system_programs(machine.machine()));
  ASSERT_TRUE(services::create({.name = "AppXSvc", .display_name = "AppX Deployment Service",
                                .status = {.state = services::State::Running}}));
  ASSERT_TRUE(platform::package_store::add_registration(
      {.name = "Microsoft.DesktopAppInstaller", .version = {1, 21, 3482, 0}}));
}

// The above with the client licence service, which the Codex MSIX route also asks for.
inline void prepare_codex_machine(test::ScratchMachine& machine) {
  ASSERT_NO_FATAL_FAILURE(prepare_appx_machine(machine));
  ASSERT_TRUE(platform::services::create({.name = "ClipSVC", .display_name = "Client License Service"}));
}

// A policy that forbids sideloading, so that Codex takes the portable route.
inline void block_sideloading() {
  namespace reg = platform::registry;
  const reg::KeyPath policy{reg::Root::LocalMachine, "SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
  ASSERT_TRUE(reg::create_key(policy));
  ASSERT_TRUE(reg::set_value(policy, "AllowAllTrustedApps", reg::Value::dword(0)));
}

}  // namespace knt::e2e
