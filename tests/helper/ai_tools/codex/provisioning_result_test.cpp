/*
 * Tests reading the JSON object the provisioning script writes, judging it into an outcome,
 * formatting exit codes and sanitising path tokens. Parsing is strict about shape: one object, no
 * byte-order mark, no duplicate keys, and typed fields, but unknown keys are ignored. Judgement
 * needs both success and provisioned true; otherwise it builds a fixed key=value reason with
 * "unknown" for each absent field.
 */
#include "ai_tools/codex/provisioning_result.h"

#include <gtest/gtest.h>

namespace lumivane_lib::ai_tools::codex {
namespace {

// A failure object with every error field filled, shared by the parse and the judge tests.
constexpr std::string_view kFailed =
    R"({"success":false,"provisioned":false,"existingProvisioned":false,"errorCode":"HRESULT_0x80073CF3",)"
    R"("errorMessage":"Package failed updates","errorPhase":"deployment","errorType":"System.Runtime.InteropServices.COMException",)"
    R"("fullyQualifiedErrorId":"DeploymentError","categoryInfo":"NotSpecified: (:) [], COMException"})";

TEST(ProvisionResult, ReadsTheScriptsObject) {
  auto ok = parse_provision_result(R"({"success":true,"provisioned":true,"existingProvisioned":true,)"
                                   R"("errorCode":null,"errorMessage":null,"errorPhase":null,)"
                                   R"("errorType":null,"fullyQualifiedErrorId":null,"categoryInfo":null})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->success && ok->provisioned && ok->existing_provisioned);
  EXPECT_FALSE(ok->error_code.has_value());

  auto failed = parse_provision_result(kFailed);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->error_code, "HRESULT_0x80073CF3");
  EXPECT_EQ(failed->error_phase, "deployment");

  // existingProvisioned is optional, unknown keys are ignored, white space may follow.
  auto minimal = parse_provision_result("{\"success\":true,\"provisioned\":true,\"extra\":[1]}\r\n");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_FALSE(minimal->existing_provisioned);
}

TEST(ProvisionResult, RefusesWhatTheScriptNeverWrites) {
  struct Case {
    std::string bytes;
    std::string error_part;
  };
  // Each case pairs input bytes with a substring its error must contain.
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"success\":true,\"provisioned\":true}", "byte-order mark"},
      {"{\"success\":true,\"provisioned\":true} trailing", "invalid JSON"},
      {"{\"success\":true,\"provisioned\":true}{}", "invalid JSON"},
      {"{\"success\":true}", "missing key provisioned"},
      {"{\"provisioned\":true}", "missing key success"},
      {"{\"success\":true,\"provisioned\":true,\"success\":false}", "duplicate key success"},
      {"{\"success\":\"true\",\"provisioned\":true}", "success is not a boolean"},
      {"{\"success\":true,\"provisioned\":true,\"errorCode\":5}", "errorCode is not a string"},
      {"[true]", "not an object"},
      {"", "invalid JSON"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_provision_result(c.bytes);
    ASSERT_FALSE(parsed) << c.bytes;
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

TEST(ProvisionResult, OutcomeNeedsSuccessAndProvisioned) {
  auto succeeded = judge_provision_result(ProvisionResult{.success = true, .provisioned = true,
                                                          .existing_provisioned = true},
                                          "0 (0x00000000)");
  ASSERT_TRUE(std::holds_alternative<ProvisioningSucceeded>(succeeded));
  EXPECT_TRUE(std::get<ProvisioningSucceeded>(succeeded).existing_provisioned);

  // Success without provisioned still fails. Every absent field reads "unknown", and the message
  // falls back to a fixed default; the exit code text is appended last.
  auto half = judge_provision_result(ProvisionResult{.success = true, .provisioned = false},
                                     provisioning_exit_code_text(1));
  ASSERT_TRUE(std::holds_alternative<ProvisioningFailed>(half));
  EXPECT_EQ(std::get<ProvisioningFailed>(half).reason,
            "code=unknown phase=unknown type=unknown fully_qualified_error_id=unknown "
            "category=unknown message=Add-AppxProvisionedPackage failed without details "
            "exit_code=1 (0x00000001)");

  auto failed = judge_provision_result(*parse_provision_result(kFailed), "1 (0x00000001)");
  ASSERT_TRUE(std::holds_alternative<ProvisioningFailed>(failed));
  EXPECT_EQ(std::get<ProvisioningFailed>(failed).reason,
            "code=HRESULT_0x80073CF3 phase=deployment type=System.Runtime.InteropServices.COMException "
            "fully_qualified_error_id=DeploymentError category=NotSpecified: (:) [], COMException "
            "message=Package failed updates exit_code=1 (0x00000001)");
}

TEST(ProvisionResult, ExitCodeTextAndPathToken) {
  EXPECT_EQ(provisioning_exit_code_text(2), "2 (0x00000002)");
  // Unsigned decimal, then eight uppercase hex digits in parentheses.
  EXPECT_EQ(provisioning_exit_code_text(0xC0000005u), "3221225477 (0xC0000005)");
  EXPECT_EQ(provisioning_exit_code_text(std::nullopt), "unavailable");
  EXPECT_EQ(sanitize_path_token("helper-1733900000000-0"), "helper-1733900000000-0");
  // Letters, digits and '-' are kept. Space, '/', '\\' and '.' each become '_', and the accented
  // letter yields a single '_'.
  EXPECT_EQ(sanitize_path_token("a b/c\\d.é"), "a_b_c_d__");
}

}  // namespace
}  // namespace lumivane_lib::ai_tools::codex
