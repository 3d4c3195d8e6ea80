/*
 * Adapts an ISeekInStream to libarchive's 7z reader and maps libarchive's failures onto the
 * extraction's result codes. open() installs read, seek and skip callbacks that share one Context,
 * which holds the stream, a reusable read buffer and the last stream error. next(), read() and
 * skip() must follow open(), and they walk entries in archive order. Each failure goes through
 * failure_code(), which prefers a recorded stream error over libarchive's message text.
 */
#include "sz_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <string_view>

namespace kntsetup::detail {

namespace {

// One MiB per read callback; the buffer is allocated once per reader.
constexpr size_t kReadBuffer = 1 << 20;

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

}  // namespace

struct SzReader::Context {
  ISeekInStream* stream = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kReadBuffer);
  // A non-zero value here makes every later failure report kSzErrorRead, even if libarchive words
  // it differently.
  int stream_error = 0;  // the stream's own failure, when a callback saw one
};

namespace {

// Every call refills the same buffer, so the block handed to libarchive is valid only until the
// next read.
la_ssize_t read_callback(archive* a, void* data, const void** block) {
  auto* context = static_cast<SzReader::Context*>(data);
  size_t size = context->buffer.size();
  if (const int rc = context->stream->Read(context->buffer.data(), &size); rc != 0) {
    context->stream_error = rc;
    archive_set_error(a, EIO, "reading the archive failed with error %d", rc);
    return -1;
  }
  *block = context->buffer.data();
  // A size of 0 from the stream is passed through and signals the end of the data to libarchive.
  return static_cast<la_ssize_t>(size);
}

la_int64_t seek_callback(archive* a, void* data, la_int64_t offset, int whence) {
  auto* context = static_cast<SzReader::Context*>(data);
  // Maps SEEK_SET, SEEK_CUR and SEEK_END onto the stream's origins 0, 1 and 2; any other value is
  // treated as the end.
  const int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
  int64_t position = offset;
  if (const int rc = context->stream->Seek(&position, origin); rc != 0) {
    context->stream_error = rc;
    archive_set_error(a, EIO, "seeking in the archive failed with error %d", rc);
    return ARCHIVE_FATAL;
  }
  // The stream writes the new absolute position back into `position`, and libarchive receives that
  // position.
  return position;
}

la_int64_t skip_callback(archive* a, void* data, la_int64_t request) {
  auto* context = static_cast<SzReader::Context*>(data);
  int64_t position = request;
  // The skip is done as a seek relative to the current position; returning 0 makes libarchive fall
  // back to reading and discarding the bytes.
  if (context->stream->Seek(&position, 1) != 0) return 0;  // libarchive then reads instead
  return request;
}

}  // namespace

SzReader::SzReader() : context_(std::make_unique<Context>()) {}

SzReader::~SzReader() {
  if (archive_) archive_read_free(archive_);
}

// The archive handle is stored before open1, so the destructor frees it even when opening fails.
int SzReader::open(ISeekInStream& stream) {
  context_->stream = &stream;
  archive_ = archive_read_new();
  if (!archive_) return kSzErrorMem;
  archive_read_support_format_7zip(archive_);
  archive_read_set_callback_data(archive_, context_.get());
  archive_read_set_read_callback(archive_, read_callback);
  archive_read_set_seek_callback(archive_, seek_callback);
  archive_read_set_skip_callback(archive_, skip_callback);
  // Opening already reads the archive's headers, so a damaged or unsupported header fails here.
  if (archive_read_open1(archive_) != ARCHIVE_OK) return failure_code();
  return kSzOk;
}

SzReader::Step SzReader::next(archive_entry** entry, int* code) {
  const int rc = archive_read_next_header(archive_, entry);
  if (rc == ARCHIVE_EOF) return Step::End;
  // A warning is a name that the locale cannot show; the UTF-8 name is still there.
  if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return Step::Item;
  *code = failure_code();
  return Step::Failed;
}

SzReader::Step SzReader::read(const void** data, size_t* size, int64_t* offset, int* code) {
  la_int64_t at = 0;
  const int rc = archive_read_data_block(archive_, data, size, &at);
  *offset = at;
  // Any result other than OK or EOF, including ARCHIVE_WARN, becomes Failed.
  if (rc == ARCHIVE_OK) return Step::Item;
  if (rc == ARCHIVE_EOF) return Step::End;
  // The reader checks an entry's CRC with its last piece and reports a mismatch as a warning
  // together with that piece: the entry is not complete.
  *code = failure_code();
  return Step::Failed;
}

int SzReader::skip() {
  return archive_read_data_skip(archive_) == ARCHIVE_OK ? kSzOk : failure_code();
}

std::string SzReader::message() const {
  const char* text = archive_ ? archive_error_string(archive_) : nullptr;
  return text ? text : "";
}

// The checks run in order and the first match wins: "CRC" goes before "truncated", and a plain
// "memory" match goes last, so a message such as "Truncated ... memory" yields kSzErrorInputEof.
int SzReader::failure_code() const {
  if (context_->stream_error != 0) return kSzErrorRead;
  if (archive_errno(archive_) == ENOMEM) return kSzErrorMem;
  const std::string text = message();
  if (contains(text, "CRC")) return kSzErrorCrc;
  if (contains(text, "Truncated") || contains(text, "truncated") || contains(text, "Premature")) {
    return kSzErrorInputEof;
  }
  if (contains(text, "nsupported") || contains(text, "not supported") ||
      contains(text, "encrypted") || contains(text, "Unknown codec")) {
    return kSzErrorUnsupported;
  }
  if (contains(text, "Unrecognized archive format")) return kSzErrorNoArchive;
  if (contains(text, "memory")) return kSzErrorMem;
  // Any message that matches nothing above counts as damaged data.
  return kSzErrorData;
}

}  // namespace kntsetup::detail
