#include "integration/backend_fixture.h"

#include "core/log.h"

namespace tolvar {
namespace test {

Called BackendTest::CallWith(const backend::Api& api, std::string_view method, std::string_view path,
                             const std::optional<nlohmann::ordered_json>& body, std::optional<std::string_view> token) {
  const log::Capture log;
  Result<Response> result = api.Call(method, path, body, token);
  return {std::move(result), log.Text()};
}

}  // namespace test
}  // namespace tolvar
