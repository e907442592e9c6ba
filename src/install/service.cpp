#include "install/service.h"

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
  j["version"]["name"] = service.Version.Name;
  j["version"]["code"] = service.Version.Code;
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
    service.Version.Name = name->get<std::string>();
  }
  if (const auto code = version->find("code"); code != version->end() && !code->is_null()) {
    if (!code->is_number_integer() || (code->is_number_unsigned() && code->get<std::uint64_t>() > INT64_MAX)) {
      return wrong("\"code\"", *code);
    }
    service.Version.Code = code->get<std::int64_t>();
  }
  return service;
}

}  // namespace

ServiceObject::ServiceObject(const Config& config, const backend::Api& api, const process::Probes& probes,
                             const platform::UserFolders& folders, bool adminMode,
                             std::function<ExpiringCache::Clock::time_point()> now, Tools tools)
    : config_(config),
      api_(api),
      probes_(probes),
      folders_(folders),
      adminMode_(adminMode),
      tools_(std::move(tools)),
      cache_(kCacheExpiry, kCacheJanitor, std::move(now)) {}

ServiceObject::~ServiceObject() {
  if (handOver_.joinable()) handOver_.join();
}

std::unique_ptr<ServiceObject> NewService(const Config& config, const backend::Api& api, const process::Probes& probes,
                                          const platform::UserFolders& folders, const process::Ps& ps,
                                          std::chrono::milliseconds handOverPause) {
  const bool adminMode = probes.ServiceAdminMode().elevatedAndServiceRunning;
  return std::make_unique<ServiceObject>(config, api, probes, folders, adminMode, ExpiringCache::Clock::now,
                                         Tools{.ps = &ps, .handOverPause = handOverPause});
}

bool ServiceObject::Need2ndService() const { return !probes_.IsUserAnAdmin(); }

bool ServiceObject::IsDev() const { return !Missing("config"); }

Result<fs::path> ServiceObject::ProductFolder(std::string_view key,
                                              Result<fs::path> (platform::UserFolders::*base)() const) {
  if (auto cached = cache_.Get<fs::path>(key)) return *cached;
  Result<fs::path> parent = (folders_.*base)();
  if (!parent) return parent;
  Result<fs::path> dir = MakeFolder(*parent / kProduct);
  if (dir) cache_.SetForever(std::string(key), *dir);
  return dir;
}

Result<fs::path> ServiceObject::InstallDir() {
  return ProductFolder("installDir", &platform::UserFolders::LocalAppData);
}

Result<fs::path> ServiceObject::TempDir() { return ProductFolder("tempDir", &platform::UserFolders::TempBase); }

fs::path ServiceObject::WebviewUserDataDir() {
  if (auto cached = cache_.Get<fs::path>("webviewUserDataDir")) return *cached;
  Result<fs::path> temp = TempDir();
  if (!temp) return {};
  fs::path dir = *temp / "Webview";
  cache_.SetForever("webviewUserDataDir", dir);
  return dir;
}

Result<InstallState> ServiceObject::IsInstall() {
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

Result<> ServiceObject::InstallWriteJSON() {
  Result<fs::path> dir = InstallDir();
  if (!dir) return Fail(dir.error());
  const std::string json = EncodeMarker(Service{config_.Service.Version});
  const fs::path marker = *dir / kMarker;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (!out) return Fail("open " + platform::PathText(marker) + ": " + ErrnoText(errno));
  out.write(json.data(), static_cast<std::streamsize>(json.size()));
  out.flush();
  if (!out) return Fail("write " + platform::PathText(marker) + ": " + ErrnoText(errno));
  return {};
}

Result<fs::path> ServiceObject::DocumentFolder() const {
  Result<fs::path> profile = folders_.Profile();
  if (!profile) return profile;
  return *profile / "Documents";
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
