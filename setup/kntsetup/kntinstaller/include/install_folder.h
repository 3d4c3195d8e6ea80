// The install folder as the installer takes it from text (typed or picked in the options view, or
// given to a silent run): the folder Windows makes of that text, named as Windows reads it, so
// that every script global and log line names the folder that is there.
#pragma once

#include <optional>
#include <string>

namespace kntsetup::installer {

// The folder made (or already there) for the options view's install folder text: the text has a
// drive letter and fits a MAX_PATH buffer, and MakeDirectoryTree makes it. "C:\Dots..." gives
// "C:\Dots"; names Windows cannot hold ("C:\a|b", "C:\CON", "C:\x\CON.txt") give nothing and
// nothing is made.
std::optional<std::string> MakeInstallFolder(const std::string& text);

// The folder made (or already there) for a text with a drive letter that MakeDirectoryTree makes,
// whatever its length: the backup folder's rule, which the click does not cut to MAX_PATH.
std::optional<std::string> MakeDriveFolder(const std::string& text);

// The folder an absolute path names as Windows reads it ("C:\x. " is "C:\x"), nothing made; a
// text that names no absolute folder is given back as it is, for the script to judge.
std::string FolderAsWindowsReads(const std::string& text);

}  // namespace kntsetup::installer
