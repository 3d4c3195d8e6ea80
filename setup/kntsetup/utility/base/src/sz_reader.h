// libarchive's 7z reader over an ISeekInStream, with its failures turned into the extraction's
// result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kntbase/extract7z.h"

struct archive;
struct archive_entry;

namespace kntsetup::detail {

class SzReader {
 public:
  SzReader();
  ~SzReader();
  SzReader(const SzReader&) = delete;
  SzReader& operator=(const SzReader&) = delete;

  // Opens the 7z archive of `stream` (the stream must outlive the reader).
  int open(ISeekInStream& stream);

  enum class Step { Item, End, Failed };
  // The next entry's header; on Failed, *code holds the result code.
  Step next(archive_entry** entry, int* code);
  // The next piece of the current entry's data; Step::End after its last piece (whose CRC has
  // then been checked). On Failed, *code holds the result code.
  Step read(const void** data, size_t* size, int64_t* offset, int* code);
  // Reads past the rest of the current entry's data.
  int skip();

  // The reader's last message (for the debugger output).
  std::string message() const;

  struct Context;

 private:
  int failure_code() const;

  std::unique_ptr<Context> context_;
  archive* archive_ = nullptr;
};

}  // namespace kntsetup::detail
