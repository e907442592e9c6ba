#include "hardware/hardware.h"

#include "core/log.h"
#include "platform/md5.h"

namespace tolvar::hardware {

using json = nlohmann::ordered_json;

namespace {

json Entry(const platform::HardwareSystem& s) { return {{"manufacturer", s.manufacturer}, {"model", s.model}}; }
json Entry(const platform::HardwareOS& o) {
  return {{"name", o.name}, {"version", o.version}, {"build_number", o.buildNumber}, {"architecture", o.architecture}};
}
json Entry(const platform::HardwareCPU& c) {
  return {{"name", c.name}, {"core", c.core}, {"thread", c.thread}, {"speed", c.speed}};
}
json Entry(const platform::HardwareGPU& g) { return {{"name", g.name}, {"memory", {{"size", g.memory.size}}}}; }
json Entry(const platform::HardwareMemory& m) { return {{"size", m.size}}; }

template <class Record>
json List(const std::optional<std::vector<Record>>& list) {
  if (!list || list->empty()) return nullptr;
  json out = json::array();
  for (const Record& r : *list) out.push_back(Entry(r));
  return out;
}

std::string Fields(const platform::HardwareSystem& s) { return "Manufacturer:" + s.manufacturer + " Model:" + s.model; }
std::string Fields(const platform::HardwareOS& o) {
  return "Name:" + o.name + " Version:" + o.version + " BuildNumber:" + o.buildNumber +
         " Architecture:" + o.architecture;
}
std::string Fields(const platform::HardwareCPU& c) {
  return "Name:" + c.name + " Core:" + std::to_string(c.core) + " Thread:" + std::to_string(c.thread) +
         " Speed:" + std::to_string(c.speed);
}
std::string Fields(const platform::HardwareGPU& g) {
  return "Name:" + g.name + " Memory:{Size:" + std::to_string(g.memory.size) + "}";
}
std::string Fields(const platform::HardwareMemory& m) { return "Size:" + std::to_string(m.size); }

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
  if (h.config) config = {{"destroy", h.config->destroy}, {"ban", h.config->ban}};
  return {{"system", List(h.system)}, {"os", List(h.os)},         {"cpu", List(h.cpu)},
          {"gpu", List(h.gpu)},       {"memory", List(h.memory)}, {"config", config}};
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

  Hardware h{.id = std::move(*id)};
  {
    // On Windows the session is COM's multithreaded apartment on this
    // thread, left when the session goes.
    const std::unique_ptr<platform::InventorySession> session = inventory_.Open();
    h.system = LogSpec("System", session->System());
    h.os = LogSpec("OS", session->OS());
    h.cpu = LogSpec("CPU", session->CPU());
    h.gpu = LogSpec("GPU", session->GPU());
    h.memory = LogSpec("Memory", session->Memory());
  }
  spec_ = h;
  return h;
}

Result<> HardwareObject::Sync() {
  Result<Hardware> spec = Specs();
  if (!spec) return Fail(spec.error());
  // The ID is 32 hexadecimal digits: nothing in it needs escaping.
  const Result<Response> reply = api_.Call("POST", "v3/hardware/" + spec->id, Encode(*spec));
  if (!reply) return Fail(reply.error());
  if (reply->error != 0) return Fail("sync hardware failed");
  return {};
}

}  // namespace tolvar::hardware
