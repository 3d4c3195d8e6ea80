/*
 * Takes a snapshot of a skill folder and writes it as that folder's ownership marker. The snapshot
 * holds a SHA-256 for each file, keyed by its slash-separated relative path, plus every subfolder.
 * SnapshotWalk goes depth first through list_folder and skips only the top-level marker file. It
 * fails on names that are not UTF-8, on links and special entries, once max_entries is reached,
 * and once kSizeLimit total bytes would be passed. take sorts the directories; the files map
 * already keeps its keys in order.
 */
#include "ai_tools/codex/default_skills/skill_snapshot.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "ai_tools/codex/default_skills/ownership_marker.h"
#include "ai_tools/codex/default_skills/skill_files.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace lumivane_lib::ai_tools::codex::default_skills {
namespace {

// decode_next moves position forward; the first invalid sequence makes the whole name invalid.
bool is_utf8(std::string_view text) {
  size_t position = 0;
  while (position < text.size()) {
    if (!platform::text::decode_next(text, position)) return false;
  }
  return true;
}

class SnapshotWalk {
 public:
  explicit SnapshotWalk(const SnapshotRequest& request) : request_(request) {
    snapshot_.name = std::string(request.name);
    snapshot_.bundle = std::string(request.bundle);
  }

  TextResult walk(std::string_view folder, std::string_view relative) {
    auto entries = list_folder(folder);
    if (!entries) {
      return common::unexpected(fmt::format("read {}: {}", folder, entries.error().message));
    }
    for (const FolderEntry& entry : *entries) {
      if (!is_utf8(entry.name)) {
        return common::unexpected(fmt::format("non-UTF-8 skill path: {}", entry.path));
      }
      const std::string path =
          relative.empty() ? entry.name : fmt::format("{}/{}", relative, entry.name);
      // Only the top-level marker is skipped: a file of the same name in a subfolder has a longer
      // path and is recorded.
      if (path == kMarkerFileName) continue;
      if (auto done = record(entry, path); !done) return done;
    }
    return {};
  }

  // Rvalue-qualified, so the snapshot is moved out of a walk that is about to end.
  SkillSnapshot take() && {
    std::sort(snapshot_.directories.begin(), snapshot_.directories.end());
    return std::move(snapshot_);
  }

 private:
  TextResult record(const FolderEntry& entry, const std::string& path) {
    // Files and folders at every depth share one count, checked before each entry is added.
    // Example: with max_entries 3, the fourth entry fails.
    if (snapshot_.files.size() + snapshot_.directories.size() >= request_.max_entries) {
      return common::unexpected(fmt::format("skill {} has too many entries", request_.name));
    }
    switch (entry.node.kind) {
      case NodeKind::Folder:
        snapshot_.directories.push_back(path);
        return walk(entry.path, path);
      case NodeKind::File:
        return record_file(entry, path);
      default:
        return common::unexpected(
            fmt::format("skill contains a link or special file: {}", entry.path));
    }
  }

  TextResult record_file(const FolderEntry& entry, const std::string& path) {
    // Subtracting from the limit avoids overflowing bytes_ plus size. bytes_ never passes
    // kSizeLimit, so the subtraction cannot wrap. Example: with a limit of 100 and 90 bytes
    // already counted, a 20-byte file fails.
    if (entry.node.size > kSizeLimit - bytes_) {
      return common::unexpected(fmt::format("skill {} exceeds size limit", request_.name));
    }
    auto content = platform::file_ops::read_file(entry.path);
    if (!content) {
      return common::unexpected(fmt::format("read {}: {}", entry.path, content.error().message));
    }
    // The file may have grown since it was listed; the limit holds for what was read.
    if (content->size() > kSizeLimit - bytes_) {
      return common::unexpected(fmt::format("skill {} exceeds size limit", request_.name));
    }
    bytes_ += content->size();
    snapshot_.files[path] = sha256_hex(
        {reinterpret_cast<const uint8_t*>(content->data()), content->size()});
    return {};
  }

  // Held by reference, so the request must outlive the walk.
  const SnapshotRequest& request_;
  SkillSnapshot snapshot_;
  uint64_t bytes_ = 0;
};

}  // namespace

common::Expected<SkillSnapshot, std::string> take_snapshot(const SnapshotRequest& request) {
  SnapshotWalk walk(request);
  if (auto done = walk.walk(request.folder, ""); !done) {
    return common::unexpected(std::move(done).error());
  }
  return std::move(walk).take();
}

TextResult write_ownership_marker(const SnapshotRequest& request) {
  auto snapshot = take_snapshot(request);
  if (!snapshot) return common::unexpected(std::move(snapshot).error());
  auto text = serialize_marker(*snapshot);
  if (!text) {
    return common::unexpected(fmt::format("serialize skill ownership marker for {}: {}",
                                          request.name, text.error()));
  }
  // The reader uses the same limit, so a marker written here is never rejected as too large when
  // it is read back.
  if (text->size() > kMarkerSizeLimit) {
    return common::unexpected(
        fmt::format("skill ownership marker for {} exceeds size limit", request.name));
  }
  const std::string path = platform::path::join(request.folder, kMarkerFileName);
  auto file = platform::file_writer::ReplacingFile::create(path);
  // If create failed, its error is carried in written and commit is skipped.
  platform::Status written = file ? file->write(std::as_bytes(std::span(*text))) : file.error();
  if (written) written = file->commit();
  if (!written) {
    return common::unexpected(fmt::format("write skill ownership marker for {}: {}", request.name,
                                          written.error().message));
  }
  return {};
}

}  // namespace lumivane_lib::ai_tools::codex::default_skills
