// The web view library's copy on disk, its loading, and the bridge's pieces
// that run without a web view (Wine has no WebView2 runtime).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desktop/bridge_win.h"
#include "desktop/prompt_win.h"
#include "desktop/webview_win.h"
#include "platform/folders.h"
#include "support/built.h"
#include "support/files.h"

namespace tolvar::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

bool OpenForWriting(const fs::path& file) {
  const platform::win32::OwnedHandle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return h.valid();
}

TEST(WebviewCopy, WrittenWhenMissingOrDifferentAndHeldAgainstWriters) {
  const std::string bytes = "MZ library bytes\0with a zero"s;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"other bytes", "MZ an older library"},
      {"same size, other bytes", std::string(bytes.size(), 'x')},
      {"empty", ""},
      {"longer, same start", bytes + "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const fs::path file = dir / "libwebview.dll";
    if (c.before) test::WriteFile(file, *c.before);

    Result<platform::win32::OwnedHandle> held = WriteHeld(file, bytes);
    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_EQ(test::ReadFile(file), bytes);
    EXPECT_FALSE(OpenForWriting(file)) << "nobody writes while it is held";
    std::error_code ec;
    EXPECT_FALSE(fs::remove(file, ec)) << "nor deletes it";
    held->reset();
    EXPECT_TRUE(OpenForWriting(file));
  }
}

TEST(WebviewCopy, AMatchingCopyIsLeftAlone) {
  const test::TempDir dir;
  const fs::path file = dir / "libwebview.dll";
  test::WriteFile(file, "MZ same");
  const fs::file_time_type old = fs::last_write_time(file) - std::chrono::hours(48);
  fs::last_write_time(file, old);

  Result<platform::win32::OwnedHandle> held = WriteHeld(file, "MZ same");
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(fs::last_write_time(file), old);
}

TEST(WebviewCopy, ACopyThatCanNotBeReplacedIsAnError) {
  const test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::function<void(const fs::path&)> undo;
  };
  // (A read-only file is no case here: Wine, run as root, writes it anyway.)
  platform::win32::OwnedHandle holder;
  const Case cases[] = {
      {"held by another",
       [&](const fs::path& f) {
         test::WriteFile(f, "MZ tampered");
         holder = platform::win32::OwnedHandle(::CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
         ASSERT_TRUE(holder.valid());
       },
       [&](const fs::path&) { holder.reset(); }},
      {"a folder in the way", [](const fs::path& f) { fs::create_directories(f); }, [](const fs::path&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".dll");
    c.arrange(file);
    const Result<platform::win32::OwnedHandle> held = WriteHeld(file, "MZ carried");
    EXPECT_FALSE(held);
    if (!held) {
      EXPECT_THAT(held.error().Text(), HasSubstr(platform::PathText(file)));
    }
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(test::ReadFile(file), "MZ tampered");
    }
    c.undo(file);
  }
}

TEST(WebviewRuntime, NamesTheMsvcDllsThatAreMissing) {
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {{}, {"MSVCP140.dll", "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"}},
      {{"MSVCP140.dll", "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"}, {}},
      {{"vcruntime140.dll"}, {"MSVCP140.dll", "VCRUNTIME140_1.dll"}},  // names are not case-sensitive
      {{"MSVCP140.dll", "VCRUNTIME140.dll"}, {"VCRUNTIME140_1.dll"}},
  };
  for (const Case& c : cases) {
    const test::TempDir system;
    for (const std::string& name : c.present) test::WriteFile(system / name, "MZ");
    EXPECT_EQ(MissingRuntime(system.path()), c.missing);
  }
  const test::TempDir system;
  fs::create_directories(system / "MSVCP140.dll");
  EXPECT_THAT(MissingRuntime(system.path()), ::testing::Contains("MSVCP140.dll")) << "a folder is no DLL";
}

TEST(WebviewLoad, WithoutTheLibraryOrWithABrokenOne) {
  const test::TempDir dir;
  const Result<Webview> none = Webview::Load(FileSet{}, dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "the web view library libwebview.dll is not in this build");
  EXPECT_FALSE(fs::exists(dir / "libwebview.dll"));

  const FileSet broken{{"libwebview.dll", "MZ but no library"}};
  const Result<Webview> bad = Webview::Load(broken, dir.path());
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), StartsWith("load " + platform::PathText(dir / "libwebview.dll") + ": "));
  EXPECT_EQ(test::ReadFile(dir / "libwebview.dll"), "MZ but no library");
}

std::string ReadBuilt(const char* path) {
  std::ifstream in(test::BuildTreeFile(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(WebviewLoad, ImportsComeFromSystem32Only) {
  // The import lies beside the library, in its folder: it is not taken
  // from there, and the failure reads as a missing DLL.
  const std::string library = ReadBuilt(test::built::NeedsImport()), stub = ReadBuilt(test::built::StubImport());
  ASSERT_FALSE(library.empty() || stub.empty());
  const test::TempDir dir;
  test::WriteFile(dir / test::built::StubImportName(), stub);
  const Result<Webview> loaded = Webview::Load(FileSet{{"libwebview.dll", library}}, dir.path());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().Is(ErrWebviewRuntime)) << loaded.error().Text();
  EXPECT_THAT(loaded.error().Text(), StartsWith("load " + platform::PathText(dir / "libwebview.dll") + ": "));
}

// Answers every question the same and keeps what it was asked and told to open.
class FakePrompt final : public Prompt {
 public:
  explicit FakePrompt(bool yes) : yes_(yes) {}
  bool Ask(std::string_view question) override {
    questions.emplace_back(question);
    return yes_;
  }
  void Open(std::string_view address) override { opened.emplace_back(address); }

  std::vector<std::string> questions;
  std::vector<std::string> opened;

 private:
  bool yes_;
};

TEST(WebviewPrompt, OnlyAMissingDllOffersTheRedistributable) {
  const std::string library = ReadBuilt(test::built::NeedsImport());
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    FakePrompt prompt(yes);
    const test::TempDir dir;
    const Result<Webview> loaded = LoadOrOffer(FileSet{{"libwebview.dll", library}}, dir.path(), prompt);
    ASSERT_FALSE(loaded);
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_THAT(prompt.questions[0], HasSubstr("Microsoft Visual C++ Redistributable (x64) is missing"));
    EXPECT_EQ(prompt.opened, yes ? std::vector<std::string>{std::string(kRedistPage)} : std::vector<std::string>{});
  }
  // Nothing to install helps these.
  for (const FileSet& set : {FileSet{}, FileSet{{"libwebview.dll", "MZ but no library"}}}) {
    FakePrompt prompt(true);
    const test::TempDir dir;
    EXPECT_FALSE(LoadOrOffer(set, dir.path(), prompt));
    EXPECT_TRUE(prompt.questions.empty());
    EXPECT_TRUE(prompt.opened.empty());
  }
}

TEST(WebviewPrompt, NoViewOffersTheRuntimeUnlessItIsInstalled) {
  struct Case {
    std::optional<std::wstring> installed;
    bool yes;
    bool asked;
    std::vector<std::string> opened;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, false, true, {}, "no WebView2 runtime is installed"},
      {std::nullopt, true, true, {std::string(kRuntimePage)}, "no WebView2 runtime is installed"},
      {L"120.0.2210.91", true, false, {}, "the web view could not be made (WebView2 runtime 120.0.2210.91)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + (c.yes ? ", yes" : ", no"));
    FakePrompt prompt(c.yes);
    EXPECT_EQ(NoView(prompt, c.installed).Text(), c.error);
    if (c.asked) {
      EXPECT_THAT(prompt.questions, ::testing::ElementsAre(HasSubstr("Microsoft Edge WebView2 Runtime")));
    } else {
      EXPECT_TRUE(prompt.questions.empty());
    }
    EXPECT_EQ(prompt.opened, c.opened);
  }
}

TEST(WebviewLoad, TheCarriedLibraryLoadsWithItsInterface) {
  const std::string bytes = ReadBuilt(test::built::WebviewDll());
  ASSERT_FALSE(bytes.empty());
  const FileSet set{{"libwebview.dll", bytes}};

  const test::TempDir dir;
  {
    const Result<Webview> library = Webview::Load(set, dir.path());
    ASSERT_TRUE(library) << library.error().Text();
    EXPECT_EQ(library->Version(), "0.12.0");
    EXPECT_EQ(test::ReadFile(dir / "libwebview.dll"), bytes);
  }
  // Neither the library nor the handle that held it while it was loaded
  // stays; loading again keeps the copy.
  EXPECT_TRUE(OpenForWriting(dir / "libwebview.dll"));
  const fs::file_time_type written = fs::last_write_time(dir / "libwebview.dll");
  const Result<Webview> again = Webview::Load(set, dir.path());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(fs::last_write_time(dir / "libwebview.dll"), written);
}

TEST(WebviewBridge, OnlyCallsWithTheTokenGetThrough) {
  const std::string token = "0123456789abcdef";
  struct Case {
    std::string request;
    std::optional<std::string> method;  // none: "forbidden"
  };
  const Case cases[] = {
      {R"(["0123456789abcdef","Data"])", "Data"},
      {R"(["0123456789abcdef","Quit"])", "Quit"},
      {R"(["0123456789abcdef","Anything"])", "Anything"},  // App answers unknown methods with an error
      {R"(["0123456789abcdee","Data"])", std::nullopt},
      {R"(["0123456789abcde","Data"])", std::nullopt},
      {R"(["","Data"])", std::nullopt},
      {R"(["Data"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["0123456789abcdef","Data","more"])", std::nullopt},
      {R"(["0123456789abcdef",1])", std::nullopt},
      {R"({"token":"0123456789abcdef","method":"Data"})", std::nullopt},
      {R"(not json)", std::nullopt},
      {"", std::nullopt},
      {R"(["","Restore"])", "Restore"},  // needs no token: all it does is show our page
      {R"(["wrong","Restore"])", "Restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Result<std::string> method = ReadCall(c.request, token);
    if (c.method) {
      ASSERT_TRUE(method) << method.error().Text();
      EXPECT_EQ(*method, *c.method);
    } else {
      ASSERT_FALSE(method) << *method;
      EXPECT_EQ(method.error().Text(), "forbidden");
    }
  }
  EXPECT_FALSE(ReadCall(R"(["","Data"])", "")) << "no token made: nothing but Restore gets through";
}

TEST(WebviewBridge, EachRunHasItsOwnTokenWrittenOnlyIntoTheScript) {
  const Result<std::string> a = NewToken(), b = NewToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  const std::string script = BridgeScript(*a);
  EXPECT_EQ(script.find(*a), script.rfind(*a)) << "once";
  const std::size_t refused = script.find("Restore");
  ASSERT_NE(refused, std::string::npos);
  EXPECT_GT(script.find(*a), refused) << "a document that is not ours returns before the token";
  EXPECT_LT(script.find("window.top !== window"), refused) << "frames return first";
}

TEST(WebviewBridge, RepliesAfterTheWindowClosedAreDropped) {
  int posts = 0;
  Replies replies([&] { ++posts; });
  EXPECT_TRUE(replies.Add({.id = "1", .status = 0, .json = "{}"}));
  EXPECT_TRUE(replies.Add({.id = "2", .status = 1, .json = R"("no")"}));
  EXPECT_EQ(posts, 2);
  const std::vector<Replies::Reply> taken = replies.Take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].id, "1");
  EXPECT_EQ(taken[1].json, R"("no")");
  EXPECT_TRUE(replies.Take().empty());

  EXPECT_TRUE(replies.Add({.id = "3"}));
  replies.Close();
  EXPECT_TRUE(replies.Take().empty()) << "what waited is dropped";
  EXPECT_FALSE(replies.Add({.id = "4"}));
  EXPECT_EQ(posts, 3) << "no post once closed";
}

TEST(WebviewBridge, ErrorsGoBackAsJsonText) {
  EXPECT_EQ(JsonText("forbidden"), R"("forbidden")");
  EXPECT_EQ(JsonText("no method \"x\"\n"), R"("no method \"x\"\n")");
}

}  // namespace
}  // namespace tolvar::desktop
