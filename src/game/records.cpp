#include "game/records.h"

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "core/text.h"

namespace tolvar::game {
namespace {

using json = nlohmann::ordered_json;

Result<> Decode(const json& data, Account& out);

std::string_view KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "null";
  }
}

// Reads the members of one record from one JSON object, keeping the first
// failure and going on with the other members.
class Reader {
 public:
  Reader(const json& object, std::string_view record) : object_(object), record_(record) {}

  void Text(std::string_view key, std::string& out) {
    Member(key, "a text", [&](const json& v) {
      if (!v.is_string()) return false;
      out = v.get_ref<const std::string&>();
      return true;
    });
  }

  void Boolean(std::string_view key, bool& out) {
    Member(key, "a boolean", [&](const json& v) {
      if (!v.is_boolean()) return false;
      out = v.get<bool>();
      return true;
    });
  }

  // A number with any fraction cut off towards zero; one outside the range
  // of the member fails.
  void Integer(std::string_view key, std::int64_t& out) {
    Member(key, "a whole number in range", [&](const json& v) {
      if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
        out = v.get<std::int64_t>();
        return true;
      }
      if (!v.is_number_float()) return false;
      const double d = std::trunc(v.get<double>());
      // 2^63 is the first double past the range; -2^63 is in it.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      out = static_cast<std::int64_t>(d);
      return true;
    });
  }

  template <class Record>
  void Nested(std::string_view key, Record& out) {
    const json* value = Find(key);
    if (value == nullptr || value->is_null()) return;
    if (Result<> read = Decode(*value, out); !read) Keep(read.error());
  }

  Result<> Done() const {
    if (failure_) return Fail(*failure_);
    return {};
  }

 private:
  // The key's value: an exact match, else the first that differs in case only.
  const json* Find(std::string_view key) const {
    if (const auto exact = object_.find(key); exact != object_.end()) return &*exact;
    for (const auto& [name, value] : object_.items()) {
      if (EqualFold(name, key)) return &value;
    }
    return nullptr;
  }

  void Member(std::string_view key, std::string_view wanted, const std::function<bool(const json&)>& set) {
    const json* value = Find(key);
    if (value == nullptr || value->is_null()) return;
    if (!set(*value)) {
      Keep(Error(record_ + "." + std::string(key) + " wants " + std::string(wanted) + ", got " +
                 std::string(KindOf(*value))));
    }
  }

  void Keep(Error error) {
    if (!failure_) failure_ = std::move(error);
  }

  const json& object_;
  std::string record_;
  std::optional<Error> failure_;
};

// Runs `read` over the data's members, as the header describes.
template <class Read>
Result<> ReadObject(const json& data, std::string_view record, Read read) {
  if (data.is_null()) return {};
  if (!data.is_object()) return Fail(std::string(record) + " wants an object, got " + std::string(KindOf(data)));
  Reader reader(data, record);
  read(reader);
  return reader.Done();
}

Result<> Decode(const json& data, Account& out) {
  return ReadObject(data, "account", [&](Reader& r) {
    r.Text("id", out.id);
    r.Text("name", out.name);
    r.Text("password", out.password);
  });
}

}  // namespace

Result<> Decode(const json& data, PlayResponse& out) {
  return ReadObject(data, "play reply", [&](Reader& r) {
    r.Text("session", out.session);
    r.Text("launcher", out.launcher);
    r.Text("type", out.type);
    r.Nested("account", out.account);
    r.Text("game", out.game);
  });
}

Result<> Decode(const json& data, PlaySession& out) {
  return ReadObject(data, "session state", [&](Reader& r) {
    r.Integer("type", out.type);
    r.Boolean("expire", out.expire);
    r.Boolean("stop", out.stop);
    r.Boolean("disable", out.disable);
  });
}

Result<> Decode(const json& data, StopResponse& out) {
  return ReadObject(data, "stop reply", [&](Reader& r) { r.Text("session", out.session); });
}

std::string PathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dots = text == "." || text == "..";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                            u == '_' || u == '~' || (u == '.' && !dots);
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

}  // namespace tolvar::game
