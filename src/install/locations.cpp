#include "install/locations.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/log.h"
#include "core/response.h"
#include "install/files.h"

namespace tolvar::install {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = "tolvar.json";

// The marker's JSON. Other keys are ignored; a value of the wrong shape is
// an error.
std::string EncodeMarker(const Service& service) {
  nlohmann::ordered_json j;
  j["version"]["name"] = service.version.name;
  j["version"]["code"] = service.version.code;
  return EncodeJson(j);
}

Result<Service> DecodeMarker(std::string_view json) {
  Result<nlohmann::json> parsed = ParseJson(json);
  if (!parsed) return Fail("decode the install marker: " + parsed.error().Text());
  auto wrong = [](std::string_view what, const nlohmann::json& value) {
    return Fail("decode the install marker: " + std::string(what) + " is " + value.type_name());
  };
  Service service;
  if (parsed->is_null()) return service;
  if (!parsed->is_object()) return wrong("the marker", *parsed);
  const auto version = parsed->find("version");
  if (version == parsed->end() || version->is_null()) return service;
  if (!version->is_object()) return wrong("\"version\"", *version);
  if (const auto name = version->find("name"); name != version->end() && !name->is_null()) {
    if (!name->is_string()) return wrong("\"name\"", *name);
    service.version.name = name->get<std::string>();
  }
  if (const auto code = version->find("code"); code != version->end() && !code->is_null()) {
    if (!code->is_number_integer() || (code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX)) {
      return wrong("\"code\"", *code);
    }
    service.version.code = code->get<std::int64_t>();
  }
  return service;
}

}  // namespace

Locations::Locations(const platform::UserFolders& folders, const tolvar::Version& ours)
    : folders_(folders), ours_(ours) {}

bool Locations::IsDev() const { return !Missing("config"); }

Result<fs::path> Locations::ProductFolder(std::optional<fs::path>& known,
                                          Result<fs::path> (platform::UserFolders::*base)() const) {
  {
    std::lock_guard lock(mu_);
    if (known) return *known;
  }
  Result<fs::path> parent = (folders_.*base)();
  if (!parent) return parent;
  Result<fs::path> dir = MakeFolder(*parent / kProduct);
  if (dir) {
    std::lock_guard lock(mu_);
    known = *dir;
  }
  return dir;
}

Result<fs::path> Locations::InstallDir() { return ProductFolder(installDir_, &platform::UserFolders::LocalAppData); }

Result<fs::path> Locations::TempDir() { return ProductFolder(tempDir_, &platform::UserFolders::TempBase); }

fs::path Locations::WebviewUserDataDir() {
  {
    std::lock_guard lock(mu_);
    if (webviewDir_) return *webviewDir_;
  }
  Result<fs::path> temp = TempDir();
  if (!temp) return {};
  std::lock_guard lock(mu_);
  webviewDir_ = *temp / "Webview";
  return *webviewDir_;
}

Result<InstallState> Locations::IsInstall() {
  Result<fs::path> dir = InstallDir();
  if (!dir) return Fail(dir.error());
  const fs::path marker = *dir / kMarker;
  if (Missing(*dir) || Missing(*dir / platform::ExecutableName("tolvar")) || Missing(marker)) return InstallState{};

  const Result<std::string> text = ReadFile(marker);
  if (!text) {
    log::Error(text.error().Text());
    return InstallState{};
  }
  Result<Service> service = DecodeMarker(*text);
  if (!service) {
    log::Error(service.error().Text());
    return InstallState{};
  }
  return InstallState{.installed = true, .service = std::move(*service)};
}

Result<> Locations::WriteMarker() {
  Result<fs::path> dir = InstallDir();
  if (!dir) return Fail(dir.error());
  const std::string json = EncodeMarker(Service{ours_});
  const fs::path marker = *dir / kMarker;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("open " + platform::PathText(marker) + ": " + ErrnoText(errno));
  out.write(json.data(), static_cast<std::streamsize>(json.size()));
  out.flush();
  if (!out) return Fail("write " + platform::PathText(marker) + ": " + ErrnoText(errno));
  return {};
}

Result<fs::path> Locations::DocumentFolder() const {
  Result<fs::path> profile = folders_.Profile();
  if (!profile) return profile;
  return *profile / "Documents";
}

Result<fs::path> Locations::InstallDirOld() const {
  Result<fs::path> local = folders_.LocalAppData();
  if (!local) return local;
  return *local / "Programs" / kProduct;
}

Result<bool> Locations::IsOldVersionInstall() const {
  Result<fs::path> dir = InstallDirOld();
  if (!dir) return Fail(dir.error());
  return !Missing(*dir);
}

Result<bool> PathEqual(const fs::path& a, const fs::path& b) {
  auto clean = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  Result<fs::path> ra = platform::CanonicalPath(a);
  if (!ra) return Fail(ra.error());
  Result<fs::path> rb = platform::CanonicalPath(b);
  if (!rb) return Fail(rb.error());
  return clean(*ra).native() == clean(*rb).native();
}

}  // namespace tolvar::install
