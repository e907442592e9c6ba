#include "hardware/hardware.h"

#include "core/log.h"
#include "platform/md5.h"

namespace tolvar::hardware {

using json = nlohmann::ordered_json;

namespace {

json Entry(const platform::HardwareSystem& s) { return {{"manufacturer", s.Manufacturer}, {"model", s.Model}}; }
json Entry(const platform::HardwareOS& o) {
  return {{"name", o.Name}, {"version", o.Version}, {"build_number", o.BuildNumber}, {"architecture", o.Architecture}};
}
json Entry(const platform::HardwareCPU& c) {
  return {{"name", c.Name}, {"core", c.Core}, {"thread", c.Thread}, {"speed", c.Speed}};
}
json Entry(const platform::HardwareGPU& g) { return {{"name", g.Name}, {"memory", {{"size", g.Memory.Size}}}}; }
json Entry(const platform::HardwareMemory& m) { return {{"size", m.Size}}; }

template <class Record>
json List(const std::optional<std::vector<Record>>& list) {
  if (!list || list->empty()) return nullptr;
  json out = json::array();
  for (const Record& r : *list) out.push_back(Entry(r));
  return out;
}

std::string Fields(const platform::HardwareSystem& s) { return "Manufacturer:" + s.Manufacturer + " Model:" + s.Model; }
std::string Fields(const platform::HardwareOS& o) {
  return "Name:" + o.Name + " Version:" + o.Version + " BuildNumber:" + o.BuildNumber +
         " Architecture:" + o.Architecture;
}
std::string Fields(const platform::HardwareCPU& c) {
  return "Name:" + c.Name + " Core:" + std::to_string(c.Core) + " Thread:" + std::to_string(c.Thread) +
         " Speed:" + std::to_string(c.Speed);
}
std::string Fields(const platform::HardwareGPU& g) {
  return "Name:" + g.Name + " Memory:{Size:" + std::to_string(g.Memory.Size) + "}";
}
std::string Fields(const platform::HardwareMemory& m) { return "Size:" + std::to_string(m.Size); }

// A list as the log shows it: [{Name:… Core:…} …].
template <class Record>
std::string Render(const std::vector<Record>& list) {
  std::string out = "[";
  for (const Record& r : list) {
    if (out.size() > 1) out += ' ';
    out += '{' + Fields(r) + '}';
  }
  return out + ']';
}

// Logs one query's outcome under "Hardware <name>: " and keeps its list,
// none when it failed.
template <class Record>
std::optional<std::vector<Record>> LogSpec(std::string_view name, Result<std::vector<Record>> result) {
  const std::string heading = "Hardware " + std::string(name) + ": ";
  if (!result) {
    log::Error(heading + result.error().Text());
    return std::nullopt;
  }
  log::Info(heading + Render(*result));
  return std::move(*result);
}

}  // namespace

json Encode(const Hardware& h) {
  json config = nullptr;
  if (h.Config) config = {{"destroy", h.Config->Destroy}, {"ban", h.Config->Ban}};
  return {{"system", List(h.System)}, {"os", List(h.OS)},         {"cpu", List(h.CPU)},
          {"gpu", List(h.GPU)},       {"memory", List(h.Memory)}, {"config", config}};
}

Result<std::string> HardwareObject::ID() const {
  const Result<std::string> id = machine_.Read();
  if (!id) return Fail(id.error());
  return platform::MD5(*id);
}

Result<Hardware> HardwareObject::Specs() {
  if (spec_) return *spec_;
  Result<std::string> id = ID();
  if (!id) return Fail(id.error());
  log::Info("Hardware ID: " + *id);

  Hardware h{.ID = std::move(*id)};
  {
    // On Windows the session is COM's multithreaded apartment on this
    // thread, left when the session goes.
    const std::unique_ptr<platform::InventorySession> session = inventory_.Open();
    h.System = LogSpec("System", session->System());
    h.OS = LogSpec("OS", session->OS());
    h.CPU = LogSpec("CPU", session->CPU());
    h.GPU = LogSpec("GPU", session->GPU());
    h.Memory = LogSpec("Memory", session->Memory());
  }
  spec_ = h;
  return h;
}

Result<> HardwareObject::Sync() {
  Result<Hardware> spec = Specs();
  if (!spec) return Fail(spec.error());
  // The ID is 32 hexadecimal digits: nothing in it needs escaping.
  const Result<Response> reply = api_.Call("POST", "v3/hardware/" + spec->ID, Encode(*spec));
  if (!reply) return Fail(reply.error());
  if (reply->Error != 0) return Fail("sync hardware failed");
  return {};
}

}  // namespace tolvar::hardware
