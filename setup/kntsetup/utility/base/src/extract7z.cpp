// The extraction loop: entries in archive order, folders made as names need them, each file
// created here (so the error callback decides at once) and handed to the file sink, which writes
// it and puts it in place once complete while the next entries decode (file_writer.h: a new name
// is written in place, a replaced file beside its target and renamed over it).
#include "kntbase/extract7z.h"

#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/dialogs.h"
#include "platform/file_ops.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/utf8_locale.h"
#include "sz_entry_path.h"
#include "sz_file_sink.h"
#include "sz_reader.h"
#include "sz_start_header.h"

namespace kntsetup {
namespace fs = std::filesystem;
using platform::file_writer::ReplacingFile;

namespace {

constexpr int kRetry = 0;
constexpr int kSkip = 1;

class Extraction {
 public:
  Extraction(ISeekInStream& stream, std::string_view folder, const ExtractProgress& progress,
             const ExtractError& error)
      : stream_(stream), folder_(platform::path::strip_trailing_separator(folder)),
        progress_(progress), error_(error) {}

  int run();

 private:
  int extract_entry(archive_entry* entry);
  struct Target {
    std::string path;    // the full Windows path, as the entry names it
    std::string folder;  // the folder that holds it
    std::string name;    // its own name
  };
  // The entry's place, its folders made; nullopt when the name leaves the destination.
  std::optional<Target> prepare_path(const std::vector<std::string>& components, bool folder);
  platform::Result<ReplacingFile> create_once(const Target& target);
  // Whether a folder path, its links followed, stays in the destination.
  bool leads_inside(const std::string& path) const;
  // Creates the file, asking the error callback when it cannot; nullopt means skip.
  std::optional<ReplacingFile> create_file(const Target& target, int* code);
  // Hands the entry's data to the sink; a reader failure drops the file.
  int write_file(archive_entry* entry);
  // Progress calls for the files the sink has put in place; kSzErrorFail after a failed write.
  int report(const detail::FileSink::Report& report);

  ISeekInStream& stream_;
  std::string folder_;
  std::string real_folder_;  // the destination with its links resolved
  const ExtractProgress& progress_;
  const ExtractError& error_;
  detail::SzReader reader_;
  // The folders met so far, by Windows path, made when missing; and the same opened for writing.
  std::unordered_set<std::string> folders_;
  platform::file_writer::WriteFolders write_folders_;
  std::optional<detail::FileSink> sink_;  // started once the archive has opened
};

int Extraction::run() {
  const auto start = detail::check_start_header(stream_);
  if (start.result != kSzOk || start.empty) return start.result;
  auto real = platform::file_ops::resolved_path(folder_);
  if (!real) return kSzErrorFail;
  real_folder_ = std::move(*real);
  if (const int opened = reader_.open(stream_); opened != kSzOk) return opened;
  sink_.emplace();
  int result = kSzOk;
  while (result == kSzOk) {
    archive_entry* entry = nullptr;
    const auto step = reader_.next(&entry, &result);
    if (step == detail::SzReader::Step::End) break;
    if (step == detail::SzReader::Step::Failed) break;
    result = extract_entry(entry);
    if (const int written = report(sink_->collect()); result == kSzOk) result = written;
  }
  // Files already handed over are finished (or, after a failed write, dropped) before returning.
  const int written = report(sink_->drain());
  return result == kSzOk ? written : result;
}

int Extraction::report(const detail::FileSink::Report& report) {
  if (progress_) {
    for (const auto& path : report.done) progress_(path);
  }
  return report.failed ? kSzErrorFail : kSzOk;
}

std::optional<Extraction::Target> Extraction::prepare_path(
    const std::vector<std::string>& components, bool folder) {
  std::string path = folder_;
  for (size_t i = 0; i < components.size(); ++i) {
    path += '\\';
    path += components[i];
    const bool is_folder = i + 1 < components.size() || folder;
    if (!is_folder || folders_.contains(path)) continue;
    // A symbolic link on the way must not lead the entry out of the destination. (A link in
    // the file's own place is harmless: the rename replaces the link itself.)
    if (!leads_inside(path)) return std::nullopt;
    (void)write_folders_.make_folder(path);  // failures show at the file
    folders_.insert(path);
  }
  const size_t cut = path.rfind('\\');
  return Target{path, path.substr(0, cut), path.substr(cut + 1)};
}

platform::Result<ReplacingFile> Extraction::create_once(const Target& target) {
  // A folder that could not be made or opened gives the error a plain create would give.
  return write_folders_.create(target.path);
}

bool Extraction::leads_inside(const std::string& path) const {
  auto real = platform::file_ops::resolved_path(path);
  return real && platform::file_ops::is_within(*real, real_folder_);
}

std::optional<ReplacingFile> Extraction::create_file(const Target& target, int* code) {
  auto file = create_once(target);
  if (file) return std::move(*file);
  *code = kSzErrorFail;
  if (!error_) return std::nullopt;
  const int answer = error_(target.path, file.code());
  if (answer == kSkip) {
    *code = kSzOk;
    return std::nullopt;
  }
  if (answer != kRetry) return std::nullopt;
  auto again = create_once(target);
  if (again) return std::move(*again);
  return std::nullopt;
}

// An archive time as a file time. A 7z time reaches from 1601 to about 60000 A.D., past a file
// time's range of about 29,000 years from 1970: such a time is clamped to the nearest whole second
// a file time holds, never converted with an overflow.
platform::file_writer::FileTime entry_time(int64_t seconds, long nanoseconds) {
  using Time = platform::file_writer::FileTime;
  constexpr int64_t latest =
      std::chrono::floor<std::chrono::seconds>(Time::max().time_since_epoch()).count();
  constexpr int64_t earliest =
      std::chrono::ceil<std::chrono::seconds>(Time::min().time_since_epoch()).count();
  if (seconds >= latest) return Time(std::chrono::seconds(latest));
  if (seconds <= earliest) return Time(std::chrono::seconds(earliest));
  const long fraction = std::clamp(nanoseconds, 0L, 999999999L);
  return Time(std::chrono::seconds(seconds)) +
         std::chrono::floor<Time::duration>(std::chrono::nanoseconds(fraction));
}

int Extraction::write_file(archive_entry* entry) {
  int64_t written = 0;
  if (archive_entry_filetype(entry) == AE_IFLNK) {
    // A link is written as a file holding its target, as the 7z reader of Windows does.
    const char* target = archive_entry_symlink_utf8(entry);
    const std::string_view text = target ? target : "";
    sink_->append(text.data(), text.size());
  }
  while (true) {
    const void* data = nullptr;
    size_t size = 0;
    int64_t offset = 0;
    int code = kSzOk;
    const auto step = reader_.read(&data, &size, &offset, &code);
    if (step == detail::SzReader::Step::End) break;
    if (step == detail::SzReader::Step::Failed) {
      sink_->abandon();
      return code;
    }
    if (offset > written) {  // a hole: zeros, as the data would have held
      const std::vector<std::byte> zeros(static_cast<size_t>(offset - written));
      sink_->append(zeros.data(), zeros.size());
    }
    sink_->append(data, size);
    written = offset + static_cast<int64_t>(size);
  }
  std::optional<platform::file_writer::FileTime> last_write;
  if (archive_entry_mtime_is_set(entry)) {
    last_write = entry_time(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
  }
  const auto mode = archive_entry_mode(entry);
  sink_->finish(last_write, (mode & 0222) == 0, (mode & 0111) != 0);
  return kSzOk;
}

// A name with a control character (a line feed, a tab, ...): no Windows name holds one, so the
// machine refuses it; the name is shown with '?' in their place.
std::optional<std::string> shown_control_name(const std::string& name) {
  std::string shown = name;
  bool found = false;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      c = '?';
      found = true;
    }
  }
  return found ? std::optional<std::string>(shown) : std::nullopt;
}

int Extraction::extract_entry(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const std::string name = utf8 ? utf8 : "";
  if (const auto shown = shown_control_name(name)) {
    platform::dialogs::debug_output(fmt::format(
        "Extract7zToFolder: the entry \"{}\" holds a control character, which no Windows name "
        "can hold",
        *shown));
    return kSzErrorData;
  }
  const bool is_folder = archive_entry_filetype(entry) == AE_IFDIR;
  if (is_folder && detail::names_root(name)) return kSzOk;  // the destination, already there
  const auto components = detail::entry_components(name);
  const auto target = components ? prepare_path(*components, is_folder) : std::nullopt;
  if (!target) {
    platform::dialogs::debug_output(
        fmt::format("Extract7zToFolder: the entry \"{}\" would leave {} or names what Windows "
                    "cannot hold",
                    name, folder_));
    return kSzErrorData;
  }
  if (is_folder) return kSzOk;
  int code = kSzOk;
  auto file = create_file(*target, &code);
  if (!file) {
    platform::dialogs::debug_output(
        fmt::format("Extract7zToFolder: {} not created (result {})", target->path, code));
    return code == kSzOk ? reader_.skip() : code;
  }
  sink_->begin(std::move(*file), target->path);
  if (const int read = write_file(entry); read != kSzOk) {
    platform::dialogs::debug_output(fmt::format("Extract7zToFolder: {} failed with {} {}",
                                                target->path, read, reader_.message()));
    return read;
  }
  return kSzOk;
}

}  // namespace

int Extract7zToFolder(ISeekInStream& stream, std::string_view folder,
                      const ExtractProgress& progress, const ExtractError& error) {
  // The archive's UTF-16 names reach us as UTF-8 whatever the process's locale.
  const platform::ScopedUtf8Locale utf8_names;
  Extraction extraction(stream, folder, progress, error);
  return extraction.run();
}

}  // namespace kntsetup
