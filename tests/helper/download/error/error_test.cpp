// The error table, the file-error mapping and the HTTP and libcurl mappings of the download
// engine.
#include "download/error/error.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "download/error/error_mapping.h"
#include "download/log.h"
#include "download/network/revocation.h"
#include "platform/errors.h"

namespace lumivane_lib::download {
namespace {

// Walks every code from 0 to kErrorCodeCount - 1. Each text must be four digits, a space and an
// upper-case name, and code_from_text must map that text back to the same code.
TEST(DownloadErrorTable, FortyEightDistinctCodesOfFourDigitsAndAnUpperCaseName) {
  std::set<std::string> seen;
  for (size_t i = 0; i < kErrorCodeCount; ++i) {
    const auto code = static_cast<ErrorCode>(i);
    const std::string text(code_text(code));
    ASSERT_GE(text.size(), 6u) << text;
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(text[d] >= '0' && text[d] <= '9') << text;
    EXPECT_EQ(text[4], ' ') << text;
    for (char c : text.substr(5))
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')) << text;
    EXPECT_EQ(code_from_text(text), code);
    seen.insert(text);
  }
  // 48 distinct texts means the table holds 48 codes and no two of them share a text.
  EXPECT_EQ(seen.size(), 48u);
  // An unknown text gives an empty optional rather than a code.
  EXPECT_FALSE(code_from_text("9999 NOT_A_CODE").has_value());
}

TEST(DownloadErrorTable, SelectedTextsAndFlags) {
  struct Row {
    ErrorCode code;
    const char* text;
    bool retryable;
  };
  // The retry flag comes from the code alone: make gives each code its fixed flag and leaves
  // details empty.
  const Row rows[] = {
      {ErrorCode::InvalidUrl, "1002 INVALID_URL", false},
      {ErrorCode::MetadataWriteFailed, "1201 METADATA_WRITE_FAILED", false},
      {ErrorCode::SystemDnsFailed, "2001 SYSTEM_DNS_FAILED", true},
      {ErrorCode::DnsAllFailed, "2003 DNS_ALL_FAILED", true},
      {ErrorCode::FirstByteTimeout, "2301 FIRST_BYTE_TIMEOUT", true},
      {ErrorCode::TransferFailed, "2304 TRANSFER_FAILED", false},
      {ErrorCode::HttpRateLimited, "2404 HTTP_RATE_LIMITED", true},
      {ErrorCode::FilesystemPermissionDenied, "3002 FILESYSTEM_PERMISSION_DENIED", false},
      {ErrorCode::FilesystemFileSizeLimit, "3009 FILESYSTEM_FILE_SIZE_LIMIT", false},
      {ErrorCode::Sha256Mismatch, "3102 SHA256_MISMATCH", false},
      {ErrorCode::InternalError, "4003 INTERNAL_ERROR", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(code_text(row.code), row.text);
    DownloadError error = DownloadError::make(row.code, "m");
    EXPECT_EQ(error.retryable, row.retryable) << row.text;
    EXPECT_EQ(error.details, ErrorDetails{});
  }
}

TEST(DownloadErrorTable, RendersCodeAndMessageAndCopiesDeeply) {
  DownloadError error =
      DownloadError::make(ErrorCode::InvalidFileName, "file_name is not a valid Windows file name");
  error.details.path = "C:\\a";
  // render writes "code=" with the full code text, then "message="; details such as the path are
  // not part of it.
  EXPECT_EQ(error.render(),
            "code=1005 INVALID_FILE_NAME message=file_name is not a valid Windows file name");
  // Changing the copy's path leaves the original's path untouched, so details are held by value.
  DownloadError copy = error;
  copy.details.path = "C:\\b";
  EXPECT_EQ(*error.details.path, "C:\\a");
}

TEST(DownloadErrorTable, FileOperationTags) {
  EXPECT_EQ(file_operation_tag(DownloadFileOperation::CreateDirectory), "create_directory");
  EXPECT_EQ(file_operation_tag(DownloadFileOperation::InvalidateResumeMetadata),
            "invalidate_resume_metadata");
  EXPECT_EQ(file_operation_tag(DownloadFileOperation::VerifySha256Read), "verify_sha256_read");
}

TEST(FileErrorMapping, HostErrorsChooseTheirOwnCodesWhateverTheCallerPassed) {
  struct Row {
    int err;
    ErrorCode expected;
  };
  // The errno value decides the code, not the caller. Full disk and quota map to DiskFull,
  // permission errors to FilesystemPermissionDenied, and busy or would-block to FileInUse. Any
  // other errno keeps the code the caller passed.
  const Row rows[] = {
      {ENOSPC, ErrorCode::DiskFull},
      {EDQUOT, ErrorCode::DiskFull},
      {EACCES, ErrorCode::FilesystemPermissionDenied},
      {EPERM, ErrorCode::FilesystemPermissionDenied},
      {EBUSY, ErrorCode::FileInUse},
      {ETXTBSY, ErrorCode::FileInUse},
      {EWOULDBLOCK, ErrorCode::FileInUse},
      {ENOENT, ErrorCode::FileWriteFailed},
      {EIO, ErrorCode::FileWriteFailed},
  };
  for (const Row& row : rows) {
    const platform::Error io = platform::error_from_errno(row.err, "write");
    DownloadError error = error_from_io(ErrorCode::FileWriteFailed,
                                        DownloadFileOperation::WritePart, "C:\\d\\x.part", io);
    EXPECT_EQ(error.code, row.expected) << "errno " << row.err;
    // None of these rows is retryable, whichever code the errno chose.
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(error.message, io.message);
    // The platform error's number and message, plus the operation tag and path, are all copied
    // into details.
    EXPECT_EQ(error.details.os_error, static_cast<int32_t>(io.code));
    EXPECT_EQ(error.details.os_message, io.message);
    EXPECT_EQ(error.details.source, io.message);
    EXPECT_EQ(error.details.file_operation, "write_part");
    EXPECT_EQ(error.details.path, "C:\\d\\x.part");
  }
}

TEST(FileErrorMapping, WindowsNumbersOfAFullDiskAndAHeldFile) {
  // Windows error numbers get the same treatment: these map to FileInUse, DiskFull or
  // FilesystemPermissionDenied, and the last row keeps the caller's code, here FinalizeFailed.
  const std::pair<uint32_t, ErrorCode> rows[] = {
      {32, ErrorCode::FileInUse},    {33, ErrorCode::FileInUse},
      {39, ErrorCode::DiskFull},     {112, ErrorCode::DiskFull},
      {1816, ErrorCode::DiskFull},   {5, ErrorCode::FilesystemPermissionDenied},
      {2, ErrorCode::FinalizeFailed}};
  for (const auto& [win32, expected] : rows) {
    DownloadError error = error_from_io(ErrorCode::FinalizeFailed, DownloadFileOperation::Finalize,
                                        "C:\\p", platform::Error{win32, "text"});
    EXPECT_EQ(error.code, expected) << win32;
  }
  // A platform error with number 0 carries no OS number, so os_error stays empty while the message
  // still carries the text.
  DownloadError without_number =
      error_from_io(ErrorCode::MetadataWriteFailed, DownloadFileOperation::WriteMetadata, "C:\\p",
                    platform::Error{0, "metadata path has no parent"});
  EXPECT_FALSE(without_number.details.os_error.has_value());
  EXPECT_EQ(without_number.message, "metadata path has no parent");
}

TEST(HttpMapping, StatusTable) {
  struct Row {
    uint32_t status;
    ErrorCode code;
    bool retryable;
  };
  // Only 401, 403, 404 and 429 have codes of their own. 500 to 599 are server errors, retryable
  // only for 500, 502, 503 and 504. Any other status is unexpected and retryable only for 408 and
  // 425.
  const Row rows[] = {
      {401, ErrorCode::HttpUnauthorized, false},     {403, ErrorCode::HttpForbidden, false},
      {404, ErrorCode::HttpNotFound, false},         {408, ErrorCode::HttpUnexpectedStatus, true},
      {425, ErrorCode::HttpUnexpectedStatus, true},  {429, ErrorCode::HttpRateLimited, true},
      {500, ErrorCode::HttpServerError, true},       {501, ErrorCode::HttpServerError, false},
      {502, ErrorCode::HttpServerError, true},       {503, ErrorCode::HttpServerError, true},
      {504, ErrorCode::HttpServerError, true},       {505, ErrorCode::HttpServerError, false},
      {599, ErrorCode::HttpServerError, false},      {302, ErrorCode::HttpUnexpectedStatus, false},
      {418, ErrorCode::HttpUnexpectedStatus, false}, {600, ErrorCode::HttpUnexpectedStatus, false},
  };
  for (const Row& row : rows) {
    DownloadError error = error::http_status_error(row.status, std::nullopt);
    EXPECT_EQ(error.code, row.code) << row.status;
    EXPECT_EQ(error.retryable, row.retryable) << row.status;
    // The message names the status, which is also kept in details.
    EXPECT_EQ(error.message, "HTTP status " + std::to_string(row.status));
    EXPECT_EQ(error.details.http_status, row.status);
  }
}

TEST(HttpMapping, RetryAfterIsReadFor429And503Only) {
  struct Row {
    uint32_t status;
    const char* header;
    std::optional<uint64_t> expected;
  };
  // Retry-After is read only for 429 and 503, and only as a whole number of seconds with optional
  // surrounding spaces and a plus sign. It is capped at 300, so 900 gives 300. Dates, a bare sign,
  // empty text, negatives, embedded spaces and values past the uint64 range give nothing.
  const Row rows[] = {
      {429, "120", 120},
      {429, "900", 300},
      {503, "600", 300},
      {429, " +7 ", 7},
      {503, "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {429, "+", std::nullopt},
      {429, "", std::nullopt},
      {429, "-5", std::nullopt},
      {429, "1 2", std::nullopt},
      {429, "18446744073709551616", std::nullopt},
      {500, "120", std::nullopt},
  };
  for (const Row& row : rows) {
    DownloadError error = error::http_status_error(row.status, std::string_view(row.header));
    EXPECT_EQ(error.details.retry_after_s, row.expected) << row.status << " '" << row.header << "'";
  }
  // The largest uint64 still parses and is capped to 300, while one more overflows and is dropped,
  // as the row above shows.
  EXPECT_EQ(error::parse_retry_after("18446744073709551615"), 300u);
}

TEST(CurlMapping, ResultTable) {
  struct Row {
    int result;
    ErrorCode code;
    bool retryable;
  };
  // Each libcurl result number maps to a code and a retry flag. The last three rows fall to
  // TransferFailed without retry, unlike 16, 18, 52 and 92, which are TransferFailed but
  // retryable.
  const Row rows[] = {
      {1, ErrorCode::RedirectRejected, false},   {47, ErrorCode::RedirectRejected, false},
      {6, ErrorCode::SystemDnsFailed, true},     {7, ErrorCode::ConnectFailed, true},
      {16, ErrorCode::TransferFailed, true},     {18, ErrorCode::TransferFailed, true},
      {52, ErrorCode::TransferFailed, true},     {92, ErrorCode::TransferFailed, true},
      {28, ErrorCode::ConnectTimeout, true},     {33, ErrorCode::RangeUnsupported, false},
      {35, ErrorCode::TlsHandshakeFailed, true}, {55, ErrorCode::ConnectionReset, true},
      {56, ErrorCode::ConnectionReset, true},    {58, ErrorCode::TlsCertInvalid, false},
      {60, ErrorCode::TlsCertInvalid, false},    {2, ErrorCode::TransferFailed, false},
      {23, ErrorCode::TransferFailed, false},    {43, ErrorCode::TransferFailed, false},
  };
  for (const Row& row : rows) {
    DownloadError error = error::curl_error(row.result, "");
    EXPECT_EQ(error.code, row.code) << row.result;
    EXPECT_EQ(error.retryable, row.retryable) << row.result;
    // The raw libcurl result is kept in details whatever code it mapped to.
    EXPECT_EQ(error.details.curl_code, row.result);
  }
}

TEST(CurlMapping, MessageCarriesLibcurlTextAndTheErrorBuffer) {
  // The message is the result number in brackets followed by libcurl's own text for it. The same
  // text fills curl_message and source, and no OS number is set.
  const std::string text = curl_easy_strerror(CURLE_HTTP2_STREAM);
  DownloadError bare = error::curl_error(92, "");
  EXPECT_EQ(bare.message, "[92] " + text);
  EXPECT_EQ(bare.details.curl_message, bare.message);
  EXPECT_EQ(bare.details.source, bare.message);
  EXPECT_FALSE(bare.details.os_error.has_value());

  // A non-empty error buffer is appended to the message in parentheses.
  DownloadError buffered = error::curl_error(7, "Failed to connect to 127.0.0.1 port 9");
  EXPECT_EQ(buffered.message, "[7] " + std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) +
                                  " (Failed to connect to 127.0.0.1 port 9)");
}

TEST(CurlMapping, RevocationFailuresNameTheirHresult) {
  // A revocation HRESULT found in the error buffer, whatever the case of its 0x prefix, is stored
  // as the OS error together with its name.
  DownloadError offline =
      error::curl_error(35, "schannel: next InitializeSecurityContext failed: 0X80092013 offline");
  EXPECT_EQ(offline.details.os_error, static_cast<int32_t>(0x80092013u));
  EXPECT_EQ(offline.details.os_message, "CRYPT_E_REVOCATION_OFFLINE");
  // When both HRESULTs appear, 0x80092012 is reported even though 0x80092013 comes first.
  DownloadError both = error::curl_error(35, "0x80092013 and 0x80092012");
  EXPECT_EQ(both.details.os_message, "CRYPT_E_NO_REVOCATION_CHECK");
}

TEST(Revocation, TextTest) {
  // The search ignores letter case and prefers 0x80092012 whenever it occurs. Any other number
  // gives an empty optional.
  EXPECT_EQ(network::is_revocation_unavailable("failed 0x80092012"), 0x80092012u);
  EXPECT_EQ(network::is_revocation_unavailable("FAILED 0X80092012"), 0x80092012u);
  EXPECT_EQ(network::is_revocation_unavailable("0x80092013 then 0x80092012"), 0x80092012u);
  EXPECT_EQ(network::is_revocation_unavailable("0x80092013"), 0x80092013u);
  EXPECT_FALSE(network::is_revocation_unavailable("0x80092014").has_value());
}

TEST(LogValues, NoneOrSomeWithQuotedTexts) {
  // An empty optional renders as None and a value as Some(...). Strings are quoted with their
  // backslashes and quotes escaped, while numbers stay bare.
  EXPECT_EQ(log::optional_value(std::optional<std::string>()), "None");
  EXPECT_EQ(log::optional_value(std::optional<std::string>("C:\\a \"b\"")),
            "Some(\"C:\\\\a \\\"b\\\"\")");
  EXPECT_EQ(log::optional_value(std::optional<int32_t>(-5)), "Some(-5)");
  EXPECT_EQ(log::optional_value(std::optional<uint64_t>()), "None");
}

}  // namespace
}  // namespace lumivane_lib::download
