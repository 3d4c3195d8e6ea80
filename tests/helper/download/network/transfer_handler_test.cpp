// The header and body callbacks, driven line by line and chunk by chunk as libcurl would.
#include "download/network/transfer_handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumivane_lib::download::network {
namespace {

// Feeds lines; returns false at the first line the callback did not take whole.
bool feed(TransferHandler& handler, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (header_callback(line, handler) != line.size()) return false;
  }
  return true;
}

// A response head of exactly `total` bytes: status line, padding header, blank line.
std::vector<std::string> head_of_size(size_t total) {
  const std::string status = "HTTP/1.1 206 Partial Content\r\n";
  const std::string prefix = "X-Pad: ";
  const size_t pad = total - status.size() - prefix.size() - 2 - 2;
  return {status, prefix + std::string(pad, 'a') + "\r\n", "\r\n"};
}

TEST(HeaderCallback, SixtyFourKibibytesOfHeadersPassOneMoreByteAborts) {
  TransferHandler exact = TransferHandler::with_capacity(65536);
  EXPECT_TRUE(feed(exact, head_of_size(65536)));
  EXPECT_EQ(exact.header_bytes, 65536u);
  EXPECT_FALSE(exact.headers_too_large);
  EXPECT_TRUE(exact.response_started_at.has_value());

  TransferHandler over = TransferHandler::with_capacity(65536);
  EXPECT_FALSE(feed(over, head_of_size(65537)));
  EXPECT_TRUE(over.headers_too_large);
  EXPECT_FALSE(over.response_started_at.has_value());
}

TEST(HeaderCallback, ARedirectThenPartialContentKeepsOnlyTheLastBlock) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  ASSERT_TRUE(feed(
      handler, {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 5\r\n", "\r\n"}));
  EXPECT_EQ(handler.status, 302u);
  EXPECT_FALSE(handler.response_started_at.has_value());
  // The redirect's body is not buffered: its status is not 200 or 206.
  EXPECT_EQ(body_callback(std::string("moved"), handler), 5u);
  EXPECT_TRUE(handler.body.empty());

  ASSERT_TRUE(feed(handler, {"HTTP/2 206\r\n", "content-range: bytes 0-0/10\r\n", "\r\n"}));
  EXPECT_TRUE(handler.status_known);
  EXPECT_EQ(handler.status, 206u);
  EXPECT_EQ(
      handler.header_lines,
      (std::vector<std::string>{"HTTP/2 206\r\n", "content-range: bytes 0-0/10\r\n", "\r\n"}));
  EXPECT_EQ(handler.header_bytes, 12u + 29u + 2u);
  EXPECT_TRUE(handler.response_started_at.has_value());
}

TEST(HeaderCallback, AnErrorStatusAbortsAtTheBlankLineWithNothingBuffered) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  ASSERT_TRUE(feed(handler, {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 9\r\n"}));
  const std::string blank = "\r\n";
  EXPECT_EQ(header_callback(blank, handler), 0u);
  EXPECT_TRUE(handler.error_status);
  EXPECT_EQ(handler.header_lines.back(), "\r\n");
  EXPECT_TRUE(handler.body.empty());
  EXPECT_FALSE(handler.response_started_at.has_value());
}

TEST(HeaderCallback, StatusLineForms) {
  struct Row {
    const char* line;
    bool known;
    uint32_t status;
  };
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\n", true, 200}, {"HTTP/1.1 +206 Partial\r\n", true, 206},
      {"HTTP/1.0 abc\r\n", false, 0},     {"HTTP/1.1 4294967296 X\r\n", false, 0},
      {"HTTP/1.1\r\n", false, 0},         {"HTTP/1.1 2\xFF\r\n", false, 0},
  };
  for (const Row& row : rows) {
    TransferHandler handler = TransferHandler::with_capacity(65536);
    ASSERT_TRUE(feed(handler, {row.line}));
    EXPECT_EQ(handler.status_known, row.known) << row.line;
    if (row.known) {
      EXPECT_EQ(handler.status, row.status) << row.line;
    }
  }
  // A line shorter than "HTTP/" is an ordinary header line.
  TransferHandler handler = TransferHandler::with_capacity(65536);
  ASSERT_TRUE(feed(handler, {"HTTP\r\n"}));
  EXPECT_EQ(handler.header_lines.size(), 1u);
  EXPECT_FALSE(handler.status_known);
}

TEST(HeaderCallback, UnknownStatusDiscardsTheBody) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  ASSERT_TRUE(feed(handler, {"HTTP/1.1 xyz\r\n", "\r\n"}));
  EXPECT_EQ(body_callback(std::string(100, 'b'), handler), 100u);
  EXPECT_TRUE(handler.body.empty());
}

TEST(BodyCallback, PausesWhenTheBufferWouldOverflowAndAppendsNothing) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  ASSERT_TRUE(feed(handler, {"HTTP/1.1 206 Partial Content\r\n", "\r\n"}));
  const std::string chunk(16384, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(body_callback(chunk, handler), chunk.size());
  ASSERT_EQ(body_callback(std::string(12288, 'y'), handler), 12288u);
  ASSERT_EQ(handler.body.size(), 61440u);  // 60 KiB
  EXPECT_TRUE(handler.first_body_byte_at.has_value());

  EXPECT_EQ(body_callback(chunk, handler), body_pause_value());
  EXPECT_TRUE(handler.paused);
  EXPECT_EQ(handler.body.size(), 61440u);

  // Once the worker takes the bytes, the same chunk fits.
  std::vector<std::byte> taken = handler.take_body();
  EXPECT_EQ(taken.size(), 61440u);
  EXPECT_TRUE(handler.body.empty());
  EXPECT_EQ(body_callback(chunk, handler), chunk.size());
  EXPECT_EQ(handler.body.size(), chunk.size());
}

TEST(BodyCallback, AProbeStopsAtItsFirstBodyByte) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  handler.body_refused = true;
  ASSERT_TRUE(feed(handler, {"HTTP/1.1 200 OK\r\n", "\r\n"}));
  EXPECT_EQ(body_callback(std::string(), handler), 0u);
  EXPECT_FALSE(handler.body_seen);
  EXPECT_EQ(body_callback(std::string("a"), handler), 0u);
  EXPECT_TRUE(handler.body_seen);
  EXPECT_TRUE(handler.body.empty());
}

// What a worker's write-through hook saw and how it answered.
struct WriteThrough {
  enum class Answer { Take, Decline, Throw };
  Answer answer = Answer::Take;
  std::string written;
  int offered = 0;

  void install(TransferHandler& handler) {
    handler.write_through = [this](std::span<const char> bytes) {
      ++offered;
      if (answer == Answer::Throw) throw std::runtime_error("write failed");
      if (answer == Answer::Decline) return false;
      written.append(bytes.data(), bytes.size());
      return true;
    };
  }
};

TEST(BodyCallback, WritesThroughWithoutBufferingAndRecordsTheFirstByte) {
  TransferHandler handler = TransferHandler::with_capacity(65536);
  WriteThrough hook;
  hook.install(handler);
  ASSERT_TRUE(feed(handler, {"HTTP/1.1 206 Partial Content\r\n", "\r\n"}));
  const std::string chunk(16384, 'x');
  // More than the buffer could hold: nothing is buffered, so nothing pauses.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(body_callback(chunk, handler), chunk.size());
  EXPECT_EQ(hook.written.size(), 5u * chunk.size());
  EXPECT_TRUE(handler.body.empty());
  EXPECT_FALSE(handler.paused);
  EXPECT_TRUE(handler.first_body_byte_at.has_value());
}

TEST(BodyCallback, ADeclinedOrFailedWriteThroughIsBufferedAndKeepsTheOrder) {
  for (auto answer : {WriteThrough::Answer::Decline, WriteThrough::Answer::Throw}) {
    TransferHandler handler = TransferHandler::with_capacity(65536);
    WriteThrough hook;
    hook.install(handler);
    ASSERT_TRUE(feed(handler, {"HTTP/1.1 200 OK\r\n", "\r\n"}));
    hook.answer = answer;
    ASSERT_EQ(body_callback(std::string("first"), handler), 5u);
    EXPECT_EQ(hook.offered, 1);
    EXPECT_EQ(handler.body.size(), 5u);
    EXPECT_TRUE(handler.first_body_byte_at.has_value());

    // While bytes wait in the buffer, later ones join them there: writing them through would
    // put them on the disk before the earlier ones.
    hook.answer = WriteThrough::Answer::Take;
    ASSERT_EQ(body_callback(std::string("second"), handler), 6u);
    EXPECT_EQ(hook.offered, 1);
    EXPECT_TRUE(hook.written.empty());
    std::vector<std::byte> taken = handler.take_body();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(taken.data()), taken.size()),
              "firstsecond");

    // Once the worker took them, chunks go through again.
    ASSERT_EQ(body_callback(std::string("third"), handler), 5u);
    EXPECT_EQ(hook.written, "third");
    EXPECT_TRUE(handler.body.empty());
  }
}

TEST(BodyCallback, NoWriteThroughForOtherResponsesProbesOrEmptyChunks) {
  TransferHandler error_response = TransferHandler::with_capacity(65536);
  WriteThrough on_error;
  on_error.install(error_response);
  ASSERT_TRUE(feed(error_response, {"HTTP/1.1 302 Found\r\n", "\r\n"}));
  EXPECT_EQ(body_callback(std::string("moved"), error_response), 5u);

  TransferHandler probe = TransferHandler::with_capacity(65536);
  WriteThrough on_probe;
  on_probe.install(probe);
  probe.body_refused = true;
  ASSERT_TRUE(feed(probe, {"HTTP/1.1 200 OK\r\n", "\r\n"}));
  EXPECT_EQ(body_callback(std::string("a"), probe), 0u);
  EXPECT_TRUE(probe.body_seen);

  TransferHandler empty = TransferHandler::with_capacity(65536);
  WriteThrough on_empty;
  on_empty.install(empty);
  ASSERT_TRUE(feed(empty, {"HTTP/1.1 206 Partial Content\r\n", "\r\n"}));
  EXPECT_EQ(body_callback(std::string(), empty), 0u);
  EXPECT_FALSE(empty.first_body_byte_at.has_value());

  EXPECT_EQ(on_error.offered + on_probe.offered + on_empty.offered, 0);
}

}  // namespace
}  // namespace lumivane_lib::download::network
