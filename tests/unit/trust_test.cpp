#include "platform/trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "support/edition.h"
#include "support/fakes.h"

namespace tolvar::platform {
namespace {

using test::kWindows;

TEST(CheckSigner, OnlyAnAcceptedSignerPasses) {
  const std::filesystem::path exe = "C:\\Program Files\\Launcher\\Launcher.exe";
  const std::string file = PathText(exe);
  const std::vector<std::string> accepted{"Rockstar Games, Inc.", "Tolvar Test Signer"};
  struct Case {
    const char* what;
    Result<std::optional<std::string>> signer;
    std::vector<std::string> accepted;
    std::string error;  // empty: it passes
  };
  const Case cases[] = {
      {"accepted", std::optional<std::string>("Tolvar Test Signer"), accepted, ""},
      {"no code signatures on this system", std::optional<std::string>(), accepted, ""},
      {"no code signatures, none accepted", std::optional<std::string>(), {}, ""},
      {"unsigned", Fail(file + ": no signature"), accepted, file + ": no signature"},
      {"foreign", std::optional<std::string>("Someone Else"), accepted,
       file + R"(: signed by "Someone Else", not by "Rockstar Games, Inc.", "Tolvar Test Signer")"},
      // The whole name, as the certificate spells it.
      {"a part of a name", std::optional<std::string>("Rockstar Games"), accepted,
       file + R"(: signed by "Rockstar Games", not by "Rockstar Games, Inc.", "Tolvar Test Signer")"},
      {"another case", std::optional<std::string>("tolvar test signer"), accepted,
       file + R"(: signed by "tolvar test signer", not by "Rockstar Games, Inc.", "Tolvar Test Signer")"},
      {"none accepted",
       std::optional<std::string>("Rockstar Games, Inc."),
       {},
       file + R"(: signed by "Rockstar Games, Inc.", not by an accepted publisher (none is set))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::FakeCodeSigning signing(c.signer);
    const Result<> checked = CheckSigner(signing, exe, c.accepted);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Text();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().Text(), c.error);
    }
  }
}

TEST(CodeSigner, TheSystemsAnswerForOurOwnUnsignedProgram) {
  // The test program carries no signature. Windows (Wine too) reads none;
  // Linux has no code signatures and so never blocks.
  const Result<std::filesystem::path>& self = OwnPath();
  ASSERT_TRUE(self.has_value()) << self.error().Text();
  const Result<std::optional<std::string>> signer = CodeSigner(*self);
  if (kWindows) {
    ASSERT_FALSE(signer.has_value()) << "signed by " << signer->value_or("(nobody)");
    EXPECT_EQ(signer.error().Text(), PathText(*self) + ": no signature");
  } else {
    ASSERT_TRUE(signer.has_value()) << signer.error().Text();
    EXPECT_FALSE(signer->has_value());
  }
  // As a launcher's check sees it.
  const std::vector<std::string> accepted{"Valve"};
  EXPECT_EQ(CheckSigner(SystemCodeSigning(), *self, accepted).has_value(), !kWindows);
}

}  // namespace
}  // namespace tolvar::platform
