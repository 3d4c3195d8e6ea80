// The sidecar's JSON form. Writing is byte-exact; reading refuses what a strict reader would:
// nlohmann's parser silently keeps the last of two equal keys, so duplicates are caught while
// parsing.
#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "download/metadata/metadata.h"
#include "platform/errors.h"
#include "platform/file_ops.h"

namespace lumivane_lib::download::metadata {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// An absent value is written as null, so the key is always present in the output.
OrderedJson optional_text(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

platform::Error invalid_data(std::string text) {
  return platform::Error{platform::win32::kInvalidData, std::move(text)};
}

// Reads the fields of the sidecar's objects, keeping the first shape error; after an error the
// remaining reads answer empty values and change nothing.
class ShapeReader {
 public:
  const std::optional<std::string>& error() const { return error_; }

  // Accepts only non-negative JSON integers no larger than largest, so -1, 1.5, or an id of
  // 4294967296 fails; the message says 32-bit only when largest is UINT32_MAX.
  uint64_t number(const Json& object, const char* key, uint64_t largest) {
    const Json* value = required(object, key);
    if (!value) return 0;
    if (!value->is_number_unsigned() || value->get<uint64_t>() > largest) {
      fail(fmt::format("invalid value for field `{}`: {}, expected an unsigned {}-bit integer", key,
                       value->dump(), largest == UINT32_MAX ? 32 : 64));
      return 0;
    }
    return value->get<uint64_t>();
  }

  std::string text(const Json& object, const char* key) {
    const Json* value = required(object, key);
    if (!value) return {};
    if (!value->is_string()) {
      fail(fmt::format("invalid value for field `{}`: {}, expected a string", key, value->dump()));
      return {};
    }
    return value->get<std::string>();
  }

  // Unlike text, a missing key and a null both mean no value; only a non-string is an error.
  std::optional<std::string> optional_text(const Json& object, const char* key) {
    if (error_) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      fail(fmt::format("invalid value for field `{}`: {}, expected a string or null", key,
                       it->dump()));
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  // Returns null both when the key is missing and when it is not an array, with the error set
  // either way.
  const Json* array(const Json& object, const char* key) {
    const Json* value = required(object, key);
    if (value && !value->is_array()) {
      fail(fmt::format("invalid value for field `{}`: {}, expected an array", key, value->dump()));
      return nullptr;
    }
    return value;
  }

  bool object(const Json& value, const char* what) {
    if (error_) return false;
    if (value.is_object()) return true;
    fail(fmt::format("invalid value: {}, expected {}", value.dump(), what));
    return false;
  }

 private:
  // Answers null without looking once an error is kept; a missing key becomes the error.
  const Json* required(const Json& object, const char* key) {
    if (error_) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) {
      fail(fmt::format("missing field `{}`", key));
      return nullptr;
    }
    return &*it;
  }
  // Only the first failure is kept, so the message names the field that broke first.
  void fail(std::string text) {
    if (!error_) error_ = std::move(text);
  }

  std::optional<std::string> error_;
};

SegmentMetadata read_segment(ShapeReader& reader, const Json& value) {
  SegmentMetadata segment;
  if (!reader.object(value, "a segment object")) return segment;
  // number caps the value at UINT32_MAX, so the cast cannot truncate.
  segment.id = static_cast<uint32_t>(reader.number(value, "id", UINT32_MAX));
  segment.start = reader.number(value, "start", UINT64_MAX);
  segment.end_exclusive = reader.number(value, "end_exclusive", UINT64_MAX);
  segment.committed_end = reader.number(value, "committed_end", UINT64_MAX);
  return segment;
}

// Only the listed keys are looked up, so extra keys are ignored; after an error, the remaining
// fields are defaults that parse discards.
TaskMetadata read_metadata(ShapeReader& reader, const Json& doc) {
  TaskMetadata metadata;
  if (!reader.object(doc, "a metadata object")) return metadata;
  metadata.schema_version = static_cast<uint32_t>(reader.number(doc, "schema_version", UINT32_MAX));
  metadata.url = reader.text(doc, "url");
  metadata.final_url = reader.text(doc, "final_url");
  metadata.total_bytes = reader.number(doc, "total_bytes", UINT64_MAX);
  metadata.etag = reader.optional_text(doc, "etag");
  metadata.last_modified = reader.optional_text(doc, "last_modified");
  metadata.expected_sha256 = reader.optional_text(doc, "expected_sha256");
  if (const Json* segments = reader.array(doc, "segments")) {
    for (const Json& segment : *segments)
      metadata.segments.push_back(read_segment(reader, segment));
  }
  return metadata;
}

// Our sidecar nests three levels deep; far deeper nesting is refused before parsing, because
// printing such a value for an error message recurses once per level and would overflow the
// worker thread's stack.
constexpr size_t kDeepestNesting = 64;

// Counts brackets outside strings and skips the character after a backslash, so \" does not end a
// string; with limit 64, the 65th open bracket answers true. Closers never take depth below zero,
// and malformed text is left to the parser.
bool nests_deeper_than(std::string_view bytes, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Parses one JSON value and notes the first key that an object repeats.
Json parse_rejecting_duplicates(std::string_view bytes, std::optional<std::string>& duplicate) {
  // One key set per open object, so the same key in a nested or sibling object is not a duplicate.
  std::vector<std::set<std::string>> open_objects;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          // Only the first repeated key is noted.
          duplicate = parsed.get<std::string>();
        }
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default: break;
    }
    // Returning true keeps every value; the callback only watches.
    return true;
  };
  // allow_exceptions makes syntax errors throw, which parse catches; comments in the text count as
  // syntax errors.
  return Json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/true,
                     /*ignore_comments=*/false);
}

}  // namespace

// ordered_json keeps insertion order, so the fields always come out in this order, indented by 2;
// invalid UTF-8 in a string becomes U+FFFD rather than throwing.
std::string serialize(const TaskMetadata& metadata) {
  OrderedJson segments = OrderedJson::array();
  for (const SegmentMetadata& segment : metadata.segments) {
    OrderedJson row = OrderedJson::object();
    row["id"] = segment.id;
    row["start"] = segment.start;
    row["end_exclusive"] = segment.end_exclusive;
    row["committed_end"] = segment.committed_end;
    segments.push_back(std::move(row));
  }
  OrderedJson doc = OrderedJson::object();
  doc["schema_version"] = metadata.schema_version;
  doc["url"] = metadata.url;
  doc["final_url"] = metadata.final_url;
  doc["total_bytes"] = metadata.total_bytes;
  doc["etag"] = optional_text(metadata.etag);
  doc["last_modified"] = optional_text(metadata.last_modified);
  doc["expected_sha256"] = optional_text(metadata.expected_sha256);
  doc["segments"] = std::move(segments);
  return doc.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

// Checks run in order: depth, syntax, duplicate keys, field shapes, then schema version, and the
// first failure is returned as invalid data.
platform::Result<TaskMetadata> parse(std::string_view bytes) {
  if (nests_deeper_than(bytes, kDeepestNesting)) {
    return invalid_data(fmt::format("the metadata nests deeper than {} levels", kDeepestNesting));
  }
  std::optional<std::string> duplicate;
  Json doc;
  try {
    doc = parse_rejecting_duplicates(bytes, duplicate);
  } catch (const Json::exception& e) {
    // The parser reports syntax errors only by throwing; its text is the reason we return.
    return invalid_data(e.what());
  }
  // A duplicate is reported only after the whole text parsed, so a syntax error later in the text
  // is reported instead.
  if (duplicate) return invalid_data(fmt::format("duplicate field `{}`", *duplicate));
  ShapeReader reader;
  TaskMetadata metadata = read_metadata(reader, doc);
  if (reader.error()) return invalid_data(*reader.error());
  if (metadata.schema_version != kMetadataSchemaVersion) {
    return invalid_data("unsupported metadata schema");
  }
  return metadata;
}

// A read failure is passed on unchanged; only the content checks produce invalid data.
platform::Result<TaskMetadata> read_task_metadata(std::string_view metadata_path) {
  auto bytes = platform::file_ops::read_file(metadata_path);
  if (!bytes) return bytes.error();
  return parse(*bytes);
}

}  // namespace lumivane_lib::download::metadata
