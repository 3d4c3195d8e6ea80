// The resume sidecar: its exact bytes, the strict reading rules and checkpoints.
#include "download/metadata/metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "download/storage/storage.h"
#include "platform/thread.h"
#include "support/scratch_machine.h"

namespace lumivane_lib::download::metadata {
namespace {

namespace fs = std::filesystem;
using knt::test::ScratchMachine;

TaskMetadata sample() {
  TaskMetadata metadata;
  metadata.url = "https://cdn.example.com/codex.msix?sig=1";
  metadata.final_url = "https://edge.example.com/codex.msix";
  metadata.total_bytes = 41943040;
  metadata.etag = "\"abc\"";
  metadata.last_modified = std::nullopt;
  metadata.expected_sha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  metadata.segments = {{0, 0, 20971520, 1048576}, {1, 20971520, 41943040, 20971520}};
  return metadata;
}

constexpr const char* kGolden = R"({
  "schema_version": 2,
  "url": "https://cdn.example.com/codex.msix?sig=1",
  "final_url": "https://edge.example.com/codex.msix",
  "total_bytes": 41943040,
  "etag": "\"abc\"",
  "last_modified": null,
  "expected_sha256": "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
  "segments": [
    {
      "id": 0,
      "start": 0,
      "end_exclusive": 20971520,
      "committed_end": 1048576
    },
    {
      "id": 1,
      "start": 20971520,
      "end_exclusive": 41943040,
      "committed_end": 20971520
    }
  ]
})";

TEST(Sidecar, GoldenBytes) {
  EXPECT_EQ(serialize(sample()), kGolden);
  auto back = parse(kGolden);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(Sidecar, ATaskWithoutSegmentsWritesAnEmptyArrayAndNulls) {
  TaskMetadata metadata;
  metadata.url = "http://a/";
  metadata.final_url = "http://a/";
  EXPECT_EQ(
      serialize(metadata),
      "{\n  \"schema_version\": 2,\n  \"url\": \"http://a/\",\n  \"final_url\": \"http://a/\",\n"
      "  \"total_bytes\": 0,\n  \"etag\": null,\n  \"last_modified\": null,\n"
      "  \"expected_sha256\": null,\n  \"segments\": []\n}");
}

std::string without(std::string text, const std::string& line) {
  const size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  return text.erase(at, line.size());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(Sidecar, MissingOptionalKeysReadAsAbsent) {
  std::string text = without(kGolden, "  \"etag\": \"\\\"abc\\\"\",\n");
  text = without(text, "  \"last_modified\": null,\n");
  text = without(text,
                 "  \"expected_sha256\": "
                 "\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\",\n");
  auto read = parse(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_FALSE(read->etag.has_value());
  EXPECT_FALSE(read->last_modified.has_value());
  EXPECT_FALSE(read->expected_sha256.has_value());
  EXPECT_EQ(read->segments.size(), 2u);
}

TEST(Sidecar, ReadingRules) {
  struct Row {
    std::string text;
    std::string error;  // empty: reads fine
  };
  const std::string golden = kGolden;
  const Row rows[] = {
      {replaced(golden, "\"schema_version\": 2", "\"schema_version\": 1"),
       "unsupported metadata schema"},
      {replaced(golden, "\"schema_version\": 2", "\"schema_version\": 3"),
       "unsupported metadata schema"},
      {replaced(golden, "\"url\": ", "\"url\": \"https://evil.example/\",\n  \"url\": "),
       "duplicate field `url`"},
      {replaced(golden, ",\n      \"committed_end\": 1048576", ""),
       "missing field `committed_end`"},
      {replaced(golden, "\"total_bytes\": 41943040", "\"total_bytes\": 41943040.0"),
       "invalid value for field `total_bytes`: 41943040.0, expected an unsigned 64-bit integer"},
      {replaced(golden, "\"start\": 0", "\"start\": -1"),
       "invalid value for field `start`: -1, expected an unsigned 64-bit integer"},
      {replaced(golden, "\"id\": 1", "\"id\": 4294967296"),
       "invalid value for field `id`: 4294967296, expected an unsigned 32-bit integer"},
      {replaced(golden, "\"etag\": \"\\\"abc\\\"\"", "\"etag\": 5"),
       "invalid value for field `etag`: 5, expected a string or null"},
      {replaced(golden, "\"url\": ", "\"note\": \"kept for people\",\n  \"url\": "), ""},
      {golden + "\n \t", ""},
  };
  for (const Row& row : rows) {
    auto read = parse(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().message;
      continue;
    }
    ASSERT_FALSE(read.ok()) << row.error;
    EXPECT_EQ(read.error().code, 13u);
    EXPECT_EQ(read.error().message, row.error);
  }
}

TEST(Sidecar, SyntaxErrorsAndTrailingTextAreRefusedWithTheParsersText) {
  for (const std::string& text :
       {std::string(kGolden) + "x", std::string("{"), std::string("[]"), std::string()}) {
    auto read = parse(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().code, 13u);
    EXPECT_FALSE(read.error().message.empty());
  }
}

// Deep nesting is refused before it is parsed or printed; the reader runs on a thread with the
// download worker's stack, where printing 300,000 nested arrays for the error text overflowed.
TEST(Sidecar, DeepNestingIsRefusedOnTheWorkersStack) {
  const std::string nested = std::string(300000, '[') + std::string(300000, ']');
  std::string url_nested = kGolden;
  url_nested.replace(url_nested.find("\"https://cdn"), 0, std::string(300000, '[') + "1" +
                                                              std::string(300000, ']') + ",\"x\":");
  const std::string texts[] = {nested, url_nested,
                               std::string(65, '{') + std::string(65, '}')};
  for (const std::string& text : texts) {
    std::optional<platform::Result<TaskMetadata>> read;
    auto thread = platform::thread::Thread::start(
        {.name = "sidecar-reader", .stack_bytes = 2u * 1024 * 1024},
        [&] { read.emplace(parse(text)); });
    ASSERT_TRUE(thread);
    ASSERT_FALSE(thread->join().has_value());
    ASSERT_TRUE(read.has_value());
    ASSERT_FALSE(read->ok());
    EXPECT_EQ(read->error().code, 13u);
    EXPECT_EQ(read->error().message, "the metadata nests deeper than 64 levels");
  }
  // Brackets inside strings do not count, and the sidecar's own depth is accepted.
  TaskMetadata bracketed = sample();
  bracketed.url = "https://cdn.example.com/" + std::string(100, '[');
  auto read = parse(serialize(bracketed));
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->url, bracketed.url);
}

TEST(Sidecar, ReadingAMissingFileReportsNotFound) {
  ScratchMachine machine;
  auto read = read_task_metadata("C:\\dl\\.download-cache\\none.dat");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, 2u);
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Checkpoint, FlushesThePartFileAndReplacesTheSidecarLeavingNoTemporaryFile) {
  ScratchMachine machine;
  const std::string cache = "C:\\dl\\.download-cache";
  ASSERT_TRUE(storage::ensure_cache_directory("C:\\dl", cache).ok());
  auto part = storage::preallocate_part(cache + "\\k.part", 41943040);
  ASSERT_TRUE(part.ok());
  std::ofstream(machine.host(cache + "\\k.dat")) << "old";

  const TaskMetadata metadata = sample();
  auto written = write_checkpoint({.task_id = "dl-1-1",
                                   .metadata = &metadata,
                                   .metadata_path = cache + "\\k.dat",
                                   .part_file = &*part,
                                   .part_path = cache + "\\k.part",
                                   .flush_part = true});
  ASSERT_TRUE(written.ok()) << written.error().render();
  auto read = read_task_metadata(cache + "\\k.dat");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, metadata);
  EXPECT_EQ(folder_names(machine.host(cache)), (std::vector<std::string>{"k.dat", "k.part"}));
  EXPECT_TRUE(part->is_open());
}

TEST(Checkpoint, ATaskWithoutMetadataWritesNothing) {
  ScratchMachine machine;
  ASSERT_TRUE(storage::ensure_cache_directory("C:\\dl", "C:\\dl\\.download-cache").ok());
  auto written =
      write_checkpoint({.task_id = "dl-1-1", .metadata_path = "C:\\dl\\.download-cache\\k.dat"});
  ASSERT_TRUE(written.ok());
  EXPECT_FALSE(fs::exists(machine.host("C:\\dl\\.download-cache\\k.dat")));
}

TEST(Checkpoint, AFailedReplaceLeavesTheOldSidecarAndNoTemporaryFile) {
  ScratchMachine machine;
  const std::string cache = "C:\\dl\\.download-cache";
  // The sidecar's name is taken by a folder with content, which no rename can replace.
  fs::create_directories(machine.host(cache + "\\k.dat") / "kept");
  const TaskMetadata metadata = sample();
  auto written = write_sidecar(cache + "\\k.dat", metadata);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, ErrorCode::MetadataWriteFailed);
  EXPECT_EQ(written.error().details.file_operation, "write_metadata");
  EXPECT_EQ(written.error().details.path, cache + "\\k.dat");
  EXPECT_EQ(folder_names(machine.host(cache)), (std::vector<std::string>{"k.dat"}));
  EXPECT_TRUE(fs::exists(machine.host(cache + "\\k.dat") / "kept"));
}

TEST(Checkpoint, AMissingFolderFailsWithMetadataWriteFailed) {
  ScratchMachine machine;
  auto written = write_sidecar("C:\\nowhere\\.download-cache\\k.dat", sample());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, ErrorCode::MetadataWriteFailed);
  auto no_parent = write_sidecar("k.dat", sample());
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().message, "metadata path has no parent");
}

TEST(CommittedBytes, SumsProgressAndSaturates) {
  EXPECT_EQ(committed_bytes(sample().segments), 1048576u + 0u);
  EXPECT_EQ(committed_bytes({{0, 10, 20, 5}}), 0u);
  EXPECT_EQ(committed_bytes({{0, 0, UINT64_MAX, UINT64_MAX}, {1, 0, 5, 5}}), UINT64_MAX);
}

}  // namespace
}  // namespace lumivane_lib::download::metadata
