-- The install script. Running the chunk only defines values and functions; the install manager
-- then fires the five events in this order, one at a time: KNTSE_BeforeInit (union id, earlier
-- install, switches and file-name markers), KNTSE_BeforeInstall (running-product check, version,
-- install folder), KNTSE_OnInstall (payload, scripts for the uninstaller, registry rows,
-- shortcuts, autostart), KNTSE_BeforeComplete (firewall rules, start of the product, statistics,
-- conversion report) and KNTSE_AfterComplete.
--
-- Outside text never reaches a command, a registry row or a report unchecked: install folders
-- taken from switches, the registry or the installer must be absolute Windows paths without a
-- double quote (they are quoted into netsh commands and into the uninstall and autostart
-- values), and texts placed into JSON bodies are escaped.

local script_version = "1.0.11.18"
local install_title = string.format("%s - 安装", global_product_name)
local oem_union_id = 13000
local aside_folder = Lua_ExpandEnv("%TMP%")
local current_union_id = 0
local sem_id = ""

is_upgrade = false
global_ss_install = false
global_ss_run = false

local kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

-- File-system redirection of the 32-bit installer on a 64-bit Windows, switched off while the
-- shared start-menu and desktop folders are written.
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

function Split(text, separator)
  Lua_Logout("FullString:" .. text)
  local parts, count, position = {}, 0, 1
  while true do
    local first, last = string.find(text, separator, position, true)
    if first == nil then break end
    count = count + 1
    parts[count] = string.sub(text, position, first - 1)
    position = last + 1
  end
  count = count + 1
  parts[count] = string.sub(text, position)
  return parts, count
end

-- The file name of a path without its extension.
local function get_file_title(path)
  local name = string.match(path, ".+\\([^\\]*%.%w+)$") or path
  local dot = string.match(name, ".+()%.%w+$")
  if dot == nil then return name end
  return string.sub(name, 1, dot - 1)
end

local function get_file_name(path)
  return string.match(path, ".*\\([^\\]+.*)$") or path
end

function paht_remove_filename(path)
  return string.match(path, "^(%a:\\.+)\\[^\\]*$") or string.sub(path, 1, 3)
end

-- An install folder the script accepts: an absolute Windows path ("X:\...") without a double
-- quote. A quote would end the quoted program paths of the netsh commands and of the uninstall
-- and autostart values early and let the rest of the path act as further arguments.
local function usable_install_path(path)
  return type(path) == "string" and string.find(path, "^%a:[\\/]") ~= nil and
         string.find(path, "\"", 1, true) == nil
end

-- The path itself when the script accepts it as an install folder, else nil (logged).
local function checked_install_path(path, source)
  if path == nil or path == false then return nil end
  if usable_install_path(path) then return path end
  Lua_Logout(string.format("install path refused (%s): %s", source, tostring(path)))
  return nil
end

-- A JSON string body: backslash, quote and control characters escaped.
local function json_escape(text)
  return (string.gsub(text, "[%c\"\\]", function(c)
    if c == "\"" then return "\\\"" end
    if c == "\\" then return "\\\\" end
    return string.format("\\u%04x", string.byte(c))
  end))
end

-- A program path in double quotes, so that Windows finds the program even when the folder
-- holds spaces.
local function quoted(path)
  return "\"" .. path .. "\""
end

function FindWnd(class, title)
  local find_window = GLibTab.User32:Get("FindWindowW", "int")
  local wide_class = class and WString.New(nil, class) or nil
  local wide_title = title and WString.New(nil, title) or nil
  return (find_window(wide_class, wide_title))
end

function DeleteFileAndDirect(path, flag)
  if path == nil then return end
  if flag then
    Lua_DelFileRecursive(path, function() end)
  else
    Lua_DelFileRecursive(path)
  end
end

function notify_association_changed()
  GLibTab.shell32:Get("SHChangeNotify", "void")(134217728, 3, 0, 0)
end

-- Union id and earlier installs -----------------------------------------------------------------

function GetCurrentUnionID()
  local union_id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId")
  Lua_Logout("union_id=" .. tostring(union_id))
  if union_id == nil then
    union_id = Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")
    Lua_Logout("union_id=" .. tostring(union_id))
  end
  return union_id or 0
end

function CheckUnionID()
  return GetCurrentUnionID() == global_union_id
end

function GetUnionByPkgName()
  return string.match(get_file_name(Lua_GetModuleFileName()), "^.*_.*%-(%d+).*%..*$")
end

-- The install folder of an earlier install: the uninstall entry's InstallLocation, else AppPath
-- of the product key in HKLM, else in HKCU.
local function earlier_install_path()
  return checked_install_path(Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation"),
                              "InstallLocation") or
         checked_install_path(Lua_RegQuery("HKLM", global_reg_sub_key, "AppPath"), "HKLM AppPath") or
         checked_install_path(Lua_RegQuery("HKCU", global_reg_sub_key, "AppPath"), "HKCU AppPath")
end

-- Switches and file-name markers ----------------------------------------------------------------

-- One command-line word; a later word overrides an earlier one.
local function apply_switch(word)
  if word == "/s" or word == "-s" then
    if global_enable_ss_install then
      global_ss_install = true
      global_ss_run = true
      global_show_completewindow = false
    end
  elseif word == "/sUpdate" or word == "-sUpdate" then
    global_ss_install = true
    global_show_completewindow = false
  elseif word == "/NormalUpdate" then
    is_normal_update_install = true
    is_upgrade = true
  elseif word == "/ForceUpdate" then
    is_force_update_install = true
    is_upgrade = true
    global_show_completewindow = false
  end
  local prefix5, prefix6 = string.sub(word, 1, 5), string.sub(word, 1, 6)
  if prefix5 == "-uid=" or prefix5 == "-uid:" or prefix5 == "/uid:" then
    global_union_id = tonumber(string.sub(word, 6))
  elseif prefix6 == "-path=" or prefix6 == "-path:" or prefix6 == "/path:" then
    local path = checked_install_path(string.sub(word, 7), "switch")
    -- A drive root or a special folder would be emptied by the uninstall: never an install folder.
    if path and is_protected_folder(path) then
      Lua_Logout("install path refused (switch, protected folder): " .. path)
      path = nil
    end
    global_install_path = path or global_install_path
  elseif string.sub(word, 1, 9) == "/startup:" then
    update_startup_type = tonumber(string.sub(word, 10))
  end
end

function InitCommandLineArgv_new()
  for _, word in ipairs(Lua_GetCommandLineArgv() or {}) do
    apply_switch(word)
  end
end

-- "<name>_<union id>_t<short id>.exe": the union id (29500 to 29598) and the conversion short id.
function AnalyzeParam()
  local parts, count = Split(get_file_title(Lua_GetModuleFileName()), "_")
  if count ~= 3 then return end
  local n = tonumber(parts[2])
  replace_union_id = n
  if n == nil or n < 29500 or n >= 29599 then return end
  global_union_id = n
  Lua_Logout("union_id:-----------2" .. n)
  g_default_uinon = 0
  if global_enable_sem == true and string.sub(parts[3], 1, 1) == "t" then
    sem_id = string.sub(parts[3], 2)
  end
  Lua_Logout("short_semid:-----------" .. sem_id)
end

function analy_filename_with_ss_param()
  local title = get_file_title(Lua_GetModuleFileName())
  Lua_Logout("analy_filename_with_ss_param:stAppName " .. title)
  local lower = string.lower(title)
  if string.find(lower, "@st", 1, true) then
    global_ss_install = true
    global_ss_run = true
  end
  if string.find(lower, "@stt", 1, true) then
    global_ss_install = true
    global_ss_run = false
  end
end

-- Option markers, tested in this order: a closing marker wins over the opening one.
local shortcut_markers = {
  {"@dto", "DesktopShortcutChk", true}, {"@dtc", "DesktopShortcutChk", false},
  {"@smo", "StartMenuShortcutChk", true}, {"@smc", "StartMenuShortcutChk", false},
  {"@qlo", "QuickLaunchChk", true}, {"@qlc", "QuickLaunchChk", false},
  {"@swo", "ShouldStartWithWindowsChk", true}, {"@swc", "ShouldStartWithWindowsChk", false},
  {"@ssc", "InstallSearchServer", false},
}

function analy_filename_with_shortcut_param()
  local lower = string.lower(get_file_title(Lua_GetModuleFileName()))
  for _, marker in ipairs(shortcut_markers) do
    if string.find(lower, marker[1], 1, true) then
      _G[marker[2]] = marker[3]
    end
  end
end

-- Events ----------------------------------------------------------------------------------------

local function apply_defaults()
  global_need_disk_space = global_need_disk_space or 20048128
  if global_startup_check_visable == nil then global_startup_check_visable = true end
  global_startup_check = global_startup_check or true
  global_custom_reg_list = global_custom_reg_list or {}
  if global_show_completewindow == nil then global_show_completewindow = true end
  DesktopShortcutChk = true
  StartMenuShortcutChk = true
  QuickLaunchChk = true
  ShouldStartWithWindowsChk = true
  global_enable_sem = global_enable_sem or false
end

function KNTSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  current_union_id = GetCurrentUnionID()
  if current_union_id == test_union_id then global_cover_unionId = true end
  local package_union_id = GetUnionByPkgName()
  if package_union_id then oem_union_id = package_union_id end

  global_install_path = earlier_install_path()
  if global_disable_cover == true and CheckUnionID() and global_install_path then
    os.exit(0)
  end
  if global_disable_analyze_params_from_file_name == false then AnalyzeParam() end
  InitCommandLineArgv_new()
  if global_install_path == nil then
    global_install_path = Lua_ExpandEnv("%LOCALAPPDATA%\\Programs\\") .. global_install_basepath
  end
  apply_defaults()
  if global_enable_ss_install == true then
    if global_default_ss_install then
      global_ss_install = true
      global_ss_run = true
    else
      analy_filename_with_ss_param()
    end
  end
  if global_ss_install == true then analy_filename_with_shortcut_param() end
end

function CheckClient()
  if global_ss_install then return end
  if FindWnd(global_main_wnd_cls, nil) == 0 then return end
  local text = string.format("检测到 %s 正在运行", global_product_name) .. "\n" ..
               "选择[确定]强制关闭，[取消]取消安装"
  if Lua_MsgBox(text, install_title, 65585) ~= 1 then
    os.exit(0)
  end
end

function KNTSE_BeforeInstall()
  CheckClient()
  global_tb_version = {}
  for number in string.gmatch(global_version, "(%d+)|*") do
    global_tb_version[#global_tb_version + 1] = tonumber(number)
  end
  local t = global_tb_version
  global_dwversion = (((t[1] or 0) * 100 + (t[2] or 0)) * 100 + (t[3] or 0)) * 10000 + (t[4] or 0)
  Lua_Logout(tostring(InstallPath))
  -- The folder the installer chose; one the script cannot accept keeps the folder found so far.
  global_install_path = checked_install_path(InstallPath, "InstallPath") or global_install_path
  Lua_CreateDirectory(global_install_path)
end

-- A file that cannot be written during the extraction (in use) is moved aside under a unique
-- name, deleted at the next reboot, and written again.
local function on_extract_error(path, code)
  Lua_Logout(tostring(path) .. string.format("  创建文件出错:%d", code))
  local temp = Lua_GetTempFileName(aside_folder, "JsZip")
  local unique = Lua_PathYetAnotherMakeUniqueName(temp)
  Lua_Logout(tostring(unique))
  if Lua_MoveFile(path, unique) then
    Lua_DeleteFileAfterReboot(unique)
    return 0
  end
  return 2
end

local function unpack_payload()
  if string.lower(string.sub(aside_folder, 1, 1)) ~= string.lower(string.sub(global_install_path, 1, 1)) then
    aside_folder = paht_remove_filename(global_install_path) .. "\\del_reboot"
    Lua_CreateDirectory(aside_folder)
  end
  if not Lua_UnCompress7z("App.7z", global_install_path, false, nil, on_extract_error) then
    Lua_MsgBox("释放文件时出现错误，安装程序将终止！", install_title)
    -- A silent run has no one to read the box: its exit code says that nothing was installed.
    os.exit(global_ss_install == true and 2 or 0)
  end
  Lua_ExtractResource("LUA", "GLOBAL_VAR.LUAC", global_install_path .. "\\Uninst.dar0")
  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", global_install_path .. "\\Uninst.dar1")
end

-- The product's helper library from the install folder; nil (logged) when it does not load, and
-- the steps that need it are left out.
local function load_quillop()
  local key = string.format("%s\\%s", global_install_path, "quillop.dll")
  local quillop = GLibTab[key]
  if quillop == nil then Lua_Logout("LoadLibrary " .. key .. " failed") end
  return quillop, key
end

-- An export of the helper library, or a function that does nothing when it is missing.
local function quillop_export(quillop, name, result_type)
  local fn = quillop and quillop:Get(name, result_type)
  if fn == nil then
    Lua_Logout(string.format("GetProcAddress \"%s\" failed", name))
    return function() return false end
  end
  return fn
end

local function import_certificate(quillop)
  if quillop and quillop:Get("IsOSWin7", "bool") then Lua_Logout("Win7") end
  local certificate = global_install_path .. "\\http.cer"
  if quillop_export(quillop, "ImportCertificate", "bool")(WString.New(nil, certificate)) then
    Lua_Logout("ImportCert OK")
  end
  Lua_DeleteFile(string.format("%s\\http.cer", global_install_path))
end

local function keep_merchant_id()
  local merchant = Lua_RegQuery("HKCU", global_reg_sub_key, "MerchantID")
  if merchant ~= nil and merchant == "" then
    Lua_RegDel("HKCU", global_reg_sub_key, "MerchantID")
    merchant = Lua_RegQuery("HKCU", global_reg_sub_key, "MerchantID")
  end
  local earlier = Lua_RegQuery("HKLM", global_reg_sub_key, "AppPath") or
                  Lua_RegQuery("HKCU", global_reg_sub_key, "AppPath")
  if earlier == nil and global_merchant_id then
    Lua_RegAdd("HKCU", global_reg_sub_key, "MerchantID", "REG_SZ", global_merchant_id,
               global_merchant_id_overwrite)
  end
end

local function build_reg_add_list()
  local key, uninstall_key = global_reg_sub_key, global_uninst_sub_key
  local path, cover = global_install_path, global_cover_unionId
  -- KB, rounded to the nearest integer the same way on every platform.
  local estimated_size = math.floor(global_need_disk_space / 1024 + 0.5)
  return {
    {"HKLM", key, "AppPath", "REG_SZ", path, true},
    {"HKLM", key, "UnionId", "REG_DWORD", global_union_id, cover},
    {"HKLM", key, "OEMUnionId", "REG_DWORD", oem_union_id, cover},
    {"HKLM", key, "OemID", "REG_DWORD", 1, true},
    {"HKLM", key, "UserID", "REG_BINARY", 0, true},
    {"HKCU", key, "AppPath", "REG_SZ", path, true},
    {"HKCU", key, "UnionId", "REG_DWORD", global_union_id, cover},
    {"HKCU", key, "OEMUnionId", "REG_DWORD", oem_union_id, cover},
    {"HKCU", key, "OemID", "REG_DWORD", 1, true},
    {"HKCU", key, "UserID", "REG_BINARY", 0, true},
    {"HKCU", key, "DisplayVersion", "REG_SZ", global_version, true},
    {"HKCU", key, "Version", "REG_DWORD", global_dwversion, true},
    {"HKCU", key, "SemID", "REG_SZ", sem_id, true},
    {"HKLM", uninstall_key, "DisplayIcon", "REG_SZ", main_app_fullpath, true},
    {"HKLM", uninstall_key, "DisplayName", "REG_SZ", global_product_name, true},
    {"HKLM", uninstall_key, "DisplayVersion", "REG_SZ", global_version, true},
    {"HKLM", uninstall_key, "EstimatedSize", "REG_DWORD", estimated_size, true},
    {"HKLM", uninstall_key, "NoModify", "REG_DWORD", 1, true},
    {"HKLM", uninstall_key, "NoRepair", "REG_DWORD", 1, true},
    {"HKLM", uninstall_key, "Publisher", "REG_SZ", global_company_name, true},
    {"HKLM", uninstall_key, "UninstallString", "REG_SZ", quoted(path .. "\\Uninstall.exe"), true},
    {"HKLM", uninstall_key, "InstallLocation", "REG_SZ", path, true},
    {"HKLM", uninstall_key, "InstallDate", "REG_SZ", os.date("%Y%m%d"), true},
  }
end

local function write_registry_rows()
  reg_add_list = build_reg_add_list()
  for _, row in ipairs(reg_add_list) do
    Lua_RegAdd(row[1], row[2], row[3], row[4], row[5], row[6])
  end
  for _, row in ipairs(global_custom_reg_list) do
    Lua_RegAdd(row[1], row[2], row[3], row[4], row[5], row[6])
  end
end

local function create_start_menu()
  if StartMenuShortcutChk == true then
    local folder = string.format("%s\\%s", "%COMMPROGRAMS%", global_product_name)
    DeleteFileAndDirect(folder, true)
    Lua_DeleteFile(folder)
    fsredir:Revert()
    Lua_CreateShortcut(main_app_fullpath, string.format("%s\\%s\\%s.lnk", "%COMMPROGRAMS%",
                       global_product_name, global_product_name), "/menu", nil)
    Lua_CreateShortcut(global_install_path .. "\\Uninstall.exe", string.format("%s\\%s\\卸载%s.lnk",
                       "%COMMPROGRAMS%", global_product_name, global_product_name), "", nil)
    Lua_RegAdd("HKCU", global_reg_sub_key, "StartMenuShortcutChk", "REG_DWORD", 1, true)
  else
    Lua_RegAdd("HKCU", global_reg_sub_key, "StartMenuShortcutChk", "REG_DWORD", 0, true)
  end
end

local function write_autostart()
  if ShouldStartWithWindowsChk == true then
    local program = string.format("%s\\%s", global_install_path, global_main_app_name)
    Lua_RegAdd("HKCU", kRunKey, global_product_name_inner, "REG_SZ", quoted(program) .. " /auto", true)
  else
    Lua_RegDel("HKCU", kRunKey, global_product_name_inner)
  end
end

local function create_shortcuts(quillop)
  fsredir:Disable()
  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  Lua_RegVarByCSIDL("DESKTOP", 16)
  quillop_export(quillop, "AllowAccountPrivilege", "bool")(WString.New(nil, global_install_path))
  Lua_Logout("KNTSE_OnInstall_8")
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_old_product_name))
  if DesktopShortcutChk == true then
    quillop_export(quillop, "CreateDesktopShortcut", "void")(WString.New(nil, main_app_fullpath),
        WString.New(nil, global_main_wnd_cls), WString.New(nil, global_product_name))
  end
  create_start_menu()
  write_autostart()
end

function KNTSE_OnInstall()
  Lua_KillAllTaskByName(global_main_app_name)
  Sleep(1000)
  unpack_payload()
  main_app_fullpath = string.format("%s\\%s", global_install_path, global_main_app_name)
  local quillop, quillop_key = load_quillop()
  import_certificate(quillop)
  keep_merchant_id()
  write_registry_rows()
  create_shortcuts(quillop)
  if quillop then quillop:UnLoad() end
  GLibTab[quillop_key] = nil
  fsredir:Revert()
  if global_create_log_folder == true then
    Lua_CreateDirectory(global_install_path .. "\\log")
  end
  if aside_folder ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(aside_folder)
    Lua_DeleteFileAfterReboot(aside_folder)
  end
end

-- Firewall rules --------------------------------------------------------------------------------

local function netsh(command)
  Lua_Exec("%windir%\\system32\\netsh.exe", nil, command, true)
end

local function add_rules_for(program)
  local name = quoted(global_product_name_inner)
  local path = quoted(string.format("%s\\%s", global_install_path, program))
  local add = "advfirewall firewall add rule name=" .. name
  netsh(add .. " dir=in program=" .. path .. " action=allow protocol=TCP profile=public,private")
  netsh(add .. " dir=in program=" .. path .. " action=allow protocol=UDP profile=public,private")
  netsh(add .. " dir=out program=" .. path .. " action=allow profile=public,private")
end

function add_firewall_rule()
  Lua_Logout("add_firewall_rule")
  netsh("advfirewall firewall delete rule name=" .. quoted(global_product_name_inner))
  add_rules_for(global_main_app_name_inner)
  Lua_Logout("add_firewall_rule end")
end

function add_firewall_rule_host()
  Lua_Logout("add_firewall_rule_host")
  exe_host_name = "Corvanta-host.exe"
  add_rules_for(exe_host_name)
  Lua_Logout("add_firewall_rule_end end")
end

-- Statistics and reports ------------------------------------------------------------------------

-- The statistics exports with their result types; a missing one leaves the report out.
local stat_exports = {
  {"stat_unionid"}, {"stat_appid"}, {"stat_level"}, {"stat_version_ex"}, {"stat_install_addr"},
  {"stat_init", "bool"}, {"stat_install", "int"}, {"stat_http_post", "int"}, {"stat_close"},
}

local function bind_stat_exports(stat)
  local bound = {}
  for _, export in ipairs(stat_exports) do
    local fn, errcode = stat:Get(export[1], export[2])
    if fn == nil then
      Lua_Logout(string.format("GetProcAddress \"%s\" failed, errcode : %s", export[1], tostring(errcode)))
      return nil
    end
    bound[export[1]] = fn
  end
  return bound
end

-- The install statistics through the product's statistics library in the install folder. A
-- library or export that is missing leaves the statistics out; the install goes on.
function InstallReport(versionTable, unionId, appId)
  Lua_Logout("start install report info")
  local key = global_install_path .. "\\pqstat.dll"
  local stat = GLibTab[key]
  if stat == nil then
    Lua_Logout("LoadLibrary " .. key .. " failed")
    return false
  end
  local s = bind_stat_exports(stat)
  if s == nil then return false end
  s.stat_unionid(unionId)
  s.stat_appid(appId)
  s.stat_level(2)
  s.stat_version_ex(versionTable[1], versionTable[2], versionTable[3], versionTable[4])
  s.stat_install_addr(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  if not s.stat_init() then
    Lua_Logout("stat_init failed!")
    return false
  end
  Lua_Logout(global_udp_install_uninstall_url)
  if current_union_id ~= 0 then
    Lua_Logout("cover install!!!")
    s.stat_install(3)
  else
    s.stat_install(1)
  end
  local posted = s.stat_http_post(global_install_PostURL, nil, 0, true)
  Lua_Logout(global_install_PostURL)
  s.stat_close(50)
  stat:UnLoad()
  GLibTab[key] = nil
  return posted == 1
end

function UpInfomession()
  report_union_id = global_union_id
  if current_union_id ~= 0 and current_union_id ~= test_union_id then
    report_union_id = current_union_id
  end
  InstallReport(global_tb_version, report_union_id, global_app_id)
end

function semReport()
  if sem_id == "" then return 0 end
  Lua_Logout("start sem report info")
  local body = string.format("{\"project\": \"Corvanta_Ocpc\",\"shortId\": \"%s\",\"newType\": 4}",
                             json_escape(sem_id))
  Lua_Logout("body=" .. body)
  Lua_HttpPost(global_sem_PostURL, body)
  return 1
end

function RunApp()
  if global_enable_ss_install and global_ss_install and global_ss_run then
    start_param = "install_codex"
    Lua_ExplorerExec(global_install_path .. "\\" .. global_main_app_name, start_param)
  end
end

function KNTSE_BeforeComplete()
  if is_upgrade == true and global_show_completewindow == false then
    Lua_ExplorerExec(global_install_path .. "\\" .. global_main_app_name, "")
  end
  add_firewall_rule()
  add_firewall_rule_host()
  RunApp()
  UpInfomession()
  if global_enable_sem == true then semReport() end
  notify_association_changed()
end

function KNTSE_AfterComplete()
end
