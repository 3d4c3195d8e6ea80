-- The uninstall script, carried for the product's uninstaller: the installer writes it into the
-- install folder as Uninst.dar1 beside the configuration chunk (Uninst.dar0), and the uninstaller
-- runs both in one script state and fires KNTSE_BeforeInit, KNTSE_OnUninstall,
-- KNTSE_AfterUnintall and, after the user's feedback, KNTSE_FeedBack. The installer never runs it.
--
-- The uninstaller may set before the events: global_install_path, RestoreAiToolConfig,
-- ClearUserData, ChkUserSetting, _UninstallLib, _Uninstall_Path and the feedback inputs ReasonID,
-- tbSuggest and tbContact.
--
-- The install folder comes from the uninstaller or the uninstall entry; only an absolute Windows
-- path without a double quote is deleted, so a damaged or foreign registry value cannot point the
-- recursive delete somewhere else. Feedback texts are escaped before they go into the JSON body.

local script_version = "1.0.2.55"
local aside_folder = Lua_ExpandEnv("%TMP%")
local tolvan = nil
local tolvan_dll_path = nil
local version_table = {}
-- Set when the install folder is not the product's to delete; it then stays, also at reboot.
local install_folder_kept = false

local kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

-- File-system redirection of a 32-bit uninstaller on a 64-bit Windows, switched off while the
-- shared start-menu and desktop folders are cleaned.
fsredir = {}
fsredir.IsNeed = Lua_GetOSVersion() > 5 and Lua_IsWow64() == true
fsredir.Wow64DisableWow64FsRedirection = GLibTab.kernel32:Get("Wow64DisableWow64FsRedirection", "int")
fsredir.Wow64RevertWow64FsRedirection = GLibTab.kernel32:Get("Wow64RevertWow64FsRedirection", "int")
if fsredir.IsNeed then
  fsredir.pOld = RawBuffer.New(4)
  function fsredir:Disable()
    self.Wow64DisableWow64FsRedirection(self.pOld)
  end
  function fsredir:Revert()
    self.Wow64RevertWow64FsRedirection(self.pOld:OffsetGetAsUInt32(0))
  end
else
  function fsredir:Disable() end
  function fsredir:Revert() end
end

-- Small helpers ---------------------------------------------------------------------------------

function Sleep(ms)
  GLibTab.Kernel32:Get("Sleep")(ms)
end

function Lua_Sleep(ms)
  GLibTab.Kernel32:Get("Sleep")(ms)
end

function CheckPathExist(path)
  local exists = GLibTab.Shlwapi:Get("PathFileExistsW", "int")
  return (exists(WString.New(nil, path)))
end

function DeleteFileAndDirect(path, flag)
  if path == nil then return end
  if flag then
    Lua_DelFileRecursive(path, function() end)
  else
    Lua_DelFileRecursive(path)
  end
end

function paht_remove_filename(path)
  return string.match(path, "^(%a:\\.+)\\[^\\]*$") or string.sub(path, 1, 3)
end

-- An install folder the script deletes: an absolute Windows path ("X:\...") without a double
-- quote.
local function usable_install_path(path)
  return type(path) == "string" and string.find(path, "^%a:[\\/]") ~= nil and
         string.find(path, "\"", 1, true) == nil
end

-- Whether the uninstall may delete the install folder: never a protected folder (a drive root,
-- a special folder or one above it), and only a folder that holds the product's own files, the
-- main program and the configuration chunk side by side. A damaged InstallLocation must not
-- take a whole profile with it.
local function removable_install_folder(path)
  if type(is_protected_folder) == "function" and is_protected_folder(path) then
    return false, "a protected folder"
  end
  for _, name in ipairs({global_main_app_name, "Uninst.dar0"}) do
    if CheckPathExist(path .. "\\" .. name) ~= 1 then
      return false, "no " .. name .. " in it"
    end
  end
  return true
end

local function json_escape(text)
  return (string.gsub(text, "[%c\"\\]", function(c)
    if c == "\"" then return "\\\"" end
    if c == "\\" then return "\\\\" end
    return string.format("\\u%04x", string.byte(c))
  end))
end

function GetUnionID()
  global_union_id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId") or
                    Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId") or 1
  Lua_Logout("union_id=" .. tostring(global_union_id))
end

-- Statistics ------------------------------------------------------------------------------------

local stat_exports = {
  {"stat_init", "bool"}, {"stat_level"}, {"stat_unionid"}, {"stat_appid"}, {"stat_install", "int"},
  {"stat_version_ex"}, {"stat_install_addr"}, {"stat_close"}, {"stat_http_post", "int"},
}

-- The copied statistics library and its exports; nil (logged) when it does not load or lacks an
-- export, and then no statistics are sent.
function CreateTolvanModule()
  local lib = GLibTab[tolvan_dll_path]
  if lib == nil then
    Lua_Logout("LoadLibrary " .. tostring(tolvan_dll_path) .. " failed")
    return nil
  end
  local module = {lib = lib}
  for _, export in ipairs(stat_exports) do
    local fn, errcode = lib:Get(export[1], export[2])
    if fn == nil then
      Lua_Logout(string.format("GetProcAddress \"%s\" failed, errcode : %s", export[1], tostring(errcode)))
      lib:UnLoad()
      return nil
    end
    module[export[1]] = fn
  end
  return module
end

-- stat_init first, then the identifying calls. A failed stat_init stops the reports.
function InitTolvan()
  if tolvan == nil then return false end
  if not tolvan.stat_init() then
    Lua_Logout("stat_init failed!")
    tolvan.failed = true
    return false
  end
  tolvan.stat_level(2)
  tolvan.stat_unionid(global_union_id)
  tolvan.stat_appid(global_app_id)
  tolvan.stat_install_addr(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  tolvan.stat_version_ex(version_table[1], version_table[2], version_table[3], version_table[4])
  Lua_Logout(global_udp_install_uninstall_url)
  return true
end

local function reporting()
  return tolvan ~= nil and not tolvan.failed
end

function UninstallReport()
  if not reporting() then return false end
  tolvan.stat_install(2)
  tolvan.stat_http_post(global_Uninstall_PostURL, nil, 0, true)
  Lua_Logout(global_Uninstall_PostURL)
  return true
end

function UninstallReason(text)
  if not reporting() then return false end
  tolvan.stat_install(2)
  tolvan.stat_http_post(global_Uninstall_ReasonURL, text, #text, true)
  Lua_Logout("report reason" .. global_Uninstall_PostURL)
  return true
end

-- Events ----------------------------------------------------------------------------------------

local function copy_statistics_library()
  local source = global_install_path .. "\\pqstat.dll"
  if CheckPathExist(source) ~= 1 then return end
  tolvan_dll_path = uninstall_work_dir .. "\\pqstat.dll"
  Lua_CopyFile(source, tolvan_dll_path)
  Lua_CopyFile(global_install_path .. "\\udp_pq.dll", uninstall_work_dir .. "\\udp_pq.dll")
  if CheckPathExist(tolvan_dll_path) == 1 then
    tolvan = CreateTolvanModule()
    InitTolvan()
  end
end

function KNTSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  GetUnionID()
  for number in string.gmatch(global_version, "(%d+)|*") do
    version_table[#version_table + 1] = tonumber(number)
  end
  if global_install_path == nil or CheckPathExist(global_install_path) ~= 1 then
    global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
  end
  if not usable_install_path(global_install_path) then
    Lua_Logout("install path refused: " .. tostring(global_install_path))
    global_install_path = nil
    return
  end
  main_app_fullpath = string.format("%s\\%s", global_install_path, global_main_app_name)
  uninstall_work_dir = paht_remove_filename(Lua_GetModuleFileName())
  copy_statistics_library()
end

local function move_aside(path, code)
  Lua_Logout(tostring(path) .. string.format("  delete file failed:%d", code))
  local temp = Lua_GetTempFileName(aside_folder, "JsZip")
  local unique = Lua_PathYetAnotherMakeUniqueName(temp)
  if Lua_MoveFile(path, unique) then
    Lua_DeleteFileAfterReboot(unique)
  end
end

local function run_product_cleanup()
  Lua_Logout("AI tool shortcut uninstall cleanup starting")
  local arguments = "--uninstall"
  if RestoreAiToolConfig == true then
    arguments = arguments .. " --restore-ai-tool-configs"
  end
  local launched = Lua_Exec(main_app_fullpath, nil, arguments, true)
  Lua_Logout("AI tool shortcut uninstall cleanup completed, launch_result=" .. tostring(launched))
  Sleep(2000)
end

local function quick_launch(kind, name)
  local folder = kind and ("\\User Pinned\\" .. kind) or ""
  return string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch%s\\%s.lnk", "%APPDATA%",
                       folder, name)
end

local function remove_shortcuts()
  fsredir:Disable()
  Lua_RegVarByCSIDL("DESKTOP", 16)
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_old_product_name))
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_product_name))
  local names = {global_old_product_name, global_product_name, global_product_name}
  for _, name in ipairs(names) do
    Lua_Exec(quick_launch("TaskBar", name), "taskbarunpin")
  end
  for _, name in ipairs(names) do
    Lua_DeleteFile(quick_launch(nil, name))
  end
  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  Lua_Exec(quick_launch("StartMenu", global_old_product_name), "startunpin")
  Lua_Exec(quick_launch("StartMenu", global_product_name), "startunpin")
  Sleep(1000)
  DeleteFileAndDirect(string.format("%s\\%s", "%COMMPROGRAMS%", global_old_product_name), true)
  DeleteFileAndDirect(string.format("%s\\%s", "%COMMPROGRAMS%", global_product_name), true)
  start_menu_app_dir = string.format("%s\\%s", "%COMMPROGRAMS%", global_product_name)
  DeleteFileAndDirect(start_menu_app_dir, true)
  Lua_DeleteFile(start_menu_app_dir)
  fsredir:Revert()
end

local function remove_registry()
  reg_del_list = {
    {"HKLM", global_reg_sub_key}, {"HKCU", global_reg_sub_key}, {"HKLM", global_uninst_sub_key},
  }
  for _, row in ipairs(reg_del_list) do
    Lua_Logout(row[1] .. "\\" .. row[2])
    Lua_RegDel(row[1], row[2])
  end
  Lua_RegDel("HKCU", kRunKey, global_product_name_inner)
end

local function remove_files()
  Lua_DelFileRecursiveEx(global_install_path, move_aside)
  if aside_folder ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(aside_folder)
    Lua_DeleteFileAfterReboot(aside_folder)
  end
  if ClearUserData == true then
    Lua_DelFileRecursive(string.format("%s\\%s", "%LOCALAPPDATA%", global_product_name_inner))
  end
  Lua_DelFileRecursive(string.format("%s\\%s", "%TEMP%", global_product_name_inner))
end

function doUninstall()
  local has_folder = global_install_path ~= nil
  if has_folder then
    local removable, reason = removable_install_folder(global_install_path)
    if not removable then
      Lua_Logout("install folder kept (" .. reason .. "): " .. global_install_path)
      install_folder_kept = true
    end
  end
  local remove_folder = has_folder and not install_folder_kept
  Lua_KillAllTaskByName(global_main_app_name)
  Sleep(1000)
  if has_folder then run_product_cleanup() end
  if remove_folder then
    if string.lower(string.sub(aside_folder, 1, 1)) ~= string.lower(string.sub(global_install_path, 1, 1)) then
      aside_folder = paht_remove_filename(global_install_path) .. "\\del_reboot"
      Lua_CreateDirectory(aside_folder)
    end
  end
  remove_shortcuts()
  remove_registry()
  if remove_folder then remove_files() end
  return true
end

function KNTSE_OnUninstall()
  doUninstall()
  UninstallReport()
end

function doClean()
  if tolvan ~= nil then
    Sleep(6000)
    tolvan.stat_close(50)
    tolvan.lib:UnLoad()
    tolvan = nil
  end
  if type(_UninstallLib) == "table" and _UninstallLib.lib then
    _UninstallLib.lib:UnLoad()
  end
  if ChkUserSetting == true then
    Lua_RegVarByCSIDL("APPDATA_USER", 26)
    Lua_RegVarByCSIDL("APPDATA_ALLUSER", 35)
  end
  if _Uninstall_Path ~= nil then Lua_DeleteFile(_Uninstall_Path) end
  if global_install_path ~= nil and not install_folder_kept then
    Lua_DeleteFileAfterReboot(global_install_path)
  end
end

function KNTSE_AfterUnintall()
  Lua_Logout("-----install----")
  doClean()
end

-- A feedback text without line breaks ("/r/n" as typed) and without white space.
local function compact(text)
  local result = string.gsub(tostring(text or ""), "/r/n", "")
  result = string.gsub(result, "%s", "")
  return result
end

function FeedBack()
  if tbContact == nil and ReasonID == nil then return end
  local contact, suggest = compact(tbContact), compact(tbSuggest)
  uninstreason = "{\"come_from\":32772, \"content_ids\":\"" .. json_escape(tostring(ReasonID)) ..
                 "\", \"uninstsuggest\":\"" .. json_escape(suggest) ..
                 "\",\"contact\":\"" .. json_escape(contact) .. "\"}"
  UninstallReason(uninstreason)
end

function KNTSE_FeedBack()
  Lua_Logout("-----KNTSE_FeedBack----")
  FeedBack()
end
