/*
 * Builds and checks the payload folder that becomes the portable install. copy_payload copies a
 * folder tree recursively and stops at the first link or failed copy. write_manifest and
 * write_route_marker then write the manifest and the version marker into it. validate_payload
 * requires the manifest and a non-empty executable file. is_whole_install and is_whole_install_of
 * run the same check on a folder from its own manifest and marker, so another run's copy can be
 * accepted or recovered.
 */
#include "ai_tools/codex/portable/payload.h"

#include <span>
#include <vector>

#include <fmt/format.h>

#include "ai_tools/codex/portable/layout.h"
#include "ai_tools/inventory/inventory.h"
#include "ai_tools/inventory/msix/manifest.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace lumivane_lib::ai_tools::codex::portable {
namespace {

namespace find_files = platform::find_files;

// The folder's entries without "." and "..".
platform::Result<std::vector<find_files::Entry>> list_folder(std::string_view folder) {
  // Lists through a wildcard search of the folder, so each entry comes back with its name, path
  // and type.
  auto found = find_files::find(platform::path::join(folder, "*"));
  if (!found) {
    if (found.code() == 2) return std::vector<find_files::Entry>{};  // 2: an empty folder
    return found.error();
  }
  std::vector<find_files::Entry> entries;
  for (find_files::Entry& entry : *found) {
    if (entry.name != "." && entry.name != "..") entries.push_back(std::move(entry));
  }
  return entries;
}

// Created or replaced: a package whose executable lies at its top level already brought its
// own AppxManifest.xml into the payload.
Outcome write_whole_file(std::string_view path, std::string_view bytes) {
  // The file is opened with no sharing, so nothing else can open it while it is being written.
  auto file = platform::open_file(
      path, platform::OpenOptions{.access = platform::kAccessWrite,
                                  .share = platform::kShareNone,
                                  .disposition = platform::Disposition::CreateAlways});
  if (!file) return common::unexpected(file.error().message);
  auto wrote = file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (!wrote) return common::unexpected(wrote.error().message);
  return {};
}

}  // namespace

Outcome copy_payload(std::string_view source, std::string_view destination) {
  // The destination is made first, so an empty source still yields an empty folder.
  if (auto made = platform::file_ops::create_directories(destination); !made) {
    return common::unexpected(fmt::format("create payload directory: {}", made.error().message));
  }
  auto entries = list_folder(source);
  if (!entries) {
    return common::unexpected(fmt::format("read payload source: {}", entries.error().message));
  }
  // The destination is listed once for all its files, not once for each.
  auto into =
      platform::file_ops::FolderCopy::open(destination, find_files::file_names(*entries));
  if (!into) {
    return common::unexpected(fmt::format("create payload directory: {}", into.error().message));
  }
  for (const find_files::Entry& entry : *entries) {
    // Any link anywhere in the tree fails the whole copy. Nothing that a link points to is copied.
    if (entry.is_link()) {
      return common::unexpected(
          fmt::format("payload contains an unsupported filesystem entry: {}", entry.path));
    }
    if (entry.is_directory()) {
      auto folder = into->make_folder(entry.name);
      if (!folder) {
        return common::unexpected(fmt::format("create payload directory: {}", folder.error().message));
      }
      // Recurses into the folder that make_folder returned, so the nested copy goes under the name
      // it actually made.
      if (auto copied = copy_payload(entry.path, *folder); !copied) return copied;
      continue;
    }
    if (auto copied = into->copy_file(entry.path, entry.name, true); !copied) {
      return common::unexpected(fmt::format("copy payload file: {}", copied.error().message));
    }
  }
  return {};
}

Outcome write_manifest(std::string_view payload, std::string_view manifest_text) {
  auto wrote = write_whole_file(platform::path::join(payload, kManifestName), manifest_text);
  if (!wrote) return common::unexpected(fmt::format("write portable AppxManifest.xml: {}", wrote.error()));
  return {};
}

Outcome write_route_marker(std::string_view payload, std::string_view version) {
  auto wrote = write_whole_file(platform::path::join(payload, kRouteMarker), version);
  if (!wrote) return common::unexpected(fmt::format("write portable route marker: {}", wrote.error()));
  return {};
}

// Only the top level of the folder is checked for the manifest and the executable. entry_name is a
// bare file name, as resolve_entry_executable returns.
Outcome validate_payload(std::string_view folder, std::string_view entry_name) {
  auto manifest = platform::file_ops::exists(platform::path::join(folder, kManifestName));
  if (!manifest || !*manifest) {
    return common::unexpected(std::string("portable payload is missing AppxManifest.xml"));
  }
  auto found = find_files::find(platform::path::join(folder, entry_name));
  if (!found || found->empty()) {
    return common::unexpected(fmt::format("portable entry executable is missing: {}",
                                          found ? std::string("not found") : found.error().message));
  }
  const find_files::Entry& entry = found->front();
  // A zero-byte file fails the check the same way a folder or link of that name does.
  if (entry.is_directory() || entry.is_link() || entry.size == 0) {
    return common::unexpected(std::string("portable entry executable is empty or not a file"));
  }
  return {};
}

bool is_whole_install(std::string_view folder) {
  if (!inventory::is_existing_file(platform::path::join(folder, kRouteMarker))) return false;
  auto text = inventory::read_text_file(platform::path::join(folder, kManifestName));
  if (!text) return false;
  auto manifest = inventory::msix::parse_appx_manifest(*text);
  if (!manifest) return false;
  // The executable comes from the folder's own manifest, not from the current request, so a copy
  // from any run can be judged.
  auto entry = resolve_entry_executable(manifest->application_executable);
  return entry && validate_payload(folder, *entry);
}

bool is_whole_install_of(std::string_view folder, std::string_view version) {
  auto marker = inventory::read_text_file(platform::path::join(folder, kRouteMarker));
  // The marker must match the version byte for byte. For example, "1.2.3\n" does not match
  // "1.2.3", although write_route_marker writes the version exactly.
  return marker && *marker == version && is_whole_install(folder);
}

bool is_directory_empty(std::string_view folder) {
  auto entries = list_folder(folder);
  // A folder that cannot be listed counts as not empty.
  return entries && entries->empty();
}

}  // namespace lumivane_lib::ai_tools::codex::portable
