// The hardware description's gathering, cold: one Specs of a fresh hardware
// object, the first in this process, timed from inside. Prints
//   seconds <s> system <n> os <n> cpu <n> gpu <n> memory <bytes>
// (a failed list counts -1) and ends with status 1 when Specs fails. The
// description's own log lines go to standard error.
#include <chrono>
#include <cstdio>

#include "backend/api.h"
#include "hardware/hardware.h"

namespace {

template <class List>
long long Count(const List& list) {
  return list ? static_cast<long long>(list->size()) : -1;
}

}  // namespace

int main() {
  using namespace tolvar;
  const Config config;
  const backend::Api api(config, nullptr);  // Specs never calls the backend
  hardware::HardwareObject hardware(api, platform::SystemMachineIdReader(), platform::SystemInventory());

  const auto start = std::chrono::steady_clock::now();
  const Result<hardware::Hardware> spec = hardware.Specs();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!spec) {
    std::fprintf(stderr, "bench_hardware: %s\n", spec.error().Text().c_str());
    return 1;
  }
  const long long memory =
      spec->memory && !spec->memory->empty() ? static_cast<long long>(spec->memory->front().size) : -1;
  std::printf("seconds %.6f system %lld os %lld cpu %lld gpu %lld memory %lld\n", took.count(), Count(spec->system),
              Count(spec->os), Count(spec->cpu), Count(spec->gpu), memory);
  return 0;
}
