#include "install/version.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/response.h"

namespace tolvar::install {
namespace {

using json = nlohmann::ordered_json;

// The member `key` of `object`, when it holds a value of `type`; any kind of
// number is a number_float.
Result<const json*> Member(const json& object, const char* key, json::value_t type, std::string_view what) {
  const auto it = object.find(key);
  if (it == object.end()) return Fail("version list: " + std::string(what) + " has no \"" + key + "\"");
  if (type == json::value_t::number_float ? !it->is_number() : it->type() != type) {
    return Fail("version list: \"" + std::string(key) + "\" of " + std::string(what) + " is " + it->type_name());
  }
  return &*it;
}

// A JSON number cut toward zero; numbers beyond 64 bits are refused.
Result<std::int64_t> Integer(const json& object, const char* key, std::string_view what) {
  Result<const json*> value = Member(object, key, json::value_t::number_float, what);
  if (!value) return Fail(value.error());
  const json& v = **value;
  const double number = v.is_number_float() ? std::trunc(v.get<double>()) : 0;
  if (v.is_number_float() ? !(number >= -9.2e18 && number <= 9.2e18)
                          : v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX) {
    return Fail("version list: \"" + std::string(key) + "\" of " + std::string(what) + " is out of range");
  }
  return v.is_number_float() ? static_cast<std::int64_t>(number) : v.get<std::int64_t>();
}

std::string Refusal(const Response& reply) {
  if (reply.error == 0 && reply.code == 0 && reply.message.empty() && reply.reason.empty()) return "";
  return " (error " + std::to_string(reply.error) + ", code " + std::to_string(reply.code) + ": " +
         (reply.message.empty() ? reply.reason : reply.message) + ")";
}

}  // namespace

VersionCheck::VersionCheck(const backend::Api& api, const tolvar::Version& ours,
                           std::function<ExpiringCache::Clock::time_point()> now)
    : api_(api), ours_(ours), cache_(kCacheExpiry, kCacheJanitor, std::move(now)) {}

Result<VersionStatus> VersionCheck::LatestVersion() {
  if (auto cached = cache_.Get<VersionStatus>("latestVersion")) return *cached;

  Result<Response> reply = api_.Call("POST", "v3/app/desktop", nlohmann::ordered_json{{"support", true}});
  if (!reply) return Fail(reply.error());
  const json& data = reply->data;
  if (!data.is_object()) {
    return Fail("version list: the reply holds " + std::string(data.type_name()) + ", not an object" + Refusal(*reply));
  }
  if (data.empty()) return Fail("no version");
  Result<const json*> list = Member(data, "data", json::value_t::array, "the reply");
  if (!list) return Fail(list.error());
  if ((*list)->empty()) return Fail("no version");

  bool listed = false;
  for (std::size_t i = 0; i < (*list)->size() && !listed; ++i) {
    const json& entry = (**list)[i];
    const std::string what = "entry " + std::to_string(i);
    if (!entry.is_object()) return Fail("version list: " + what + " is " + entry.type_name());
    Result<std::int64_t> code = Integer(entry, "code", what);
    if (!code) return Fail(code.error());
    listed = *code == ours_.code;
  }

  const json& first = (**list)[0];
  VersionStatus result;
  Result<const json*> name = Member(first, "name", json::value_t::string, "entry 0");
  if (!name) return Fail(name.error());
  result.app.name = (*name)->get<std::string>();
  Result<std::int64_t> code = Integer(first, "code", "entry 0");
  Result<std::int64_t> date = Integer(first, "date", "entry 0");
  if (!date) return Fail(date.error());
  result.app.code = *code;
  result.app.date = *date;
  result.needUpdate = !listed;

  cache_.Set("latestVersion", result);
  return result;
}

}  // namespace tolvar::install
