# The fresh simulated Windows machine of tools/demo and bench/install: a Windows 11 machine with
# what it brings for MSIX (its version in the registry, the AppX deployment and client licence
# services and App Installer) and the stand-in system programs (netsh for the firewall rules,
# regsvr32). Sourced; `new_demo_machine CTL MACHINE` expects PLATFORM_ROOT=MACHINE and
# KNT_STANDINS_DIR exported.
new_demo_machine() {
  local ctl="$1" machine="$2"
  "$ctl" init "$machine"
  "$ctl" system-programs >/dev/null
  "$ctl" reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentMajorVersionNumber REG_DWORD 10 >/dev/null
  "$ctl" reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentMinorVersionNumber REG_DWORD 0 >/dev/null
  "$ctl" reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' CurrentBuildNumber REG_SZ 22631 >/dev/null
  "$ctl" reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion' UBR REG_DWORD 4460 >/dev/null
  "$ctl" services add AppXSvc demand running >/dev/null
  "$ctl" services add ClipSVC demand >/dev/null
  "$ctl" package add Microsoft.DesktopAppInstaller 1.21.3482.0 >/dev/null
}
