// The game replies' decoding on any JSON text, and the path segment of any
// id. Decoding the same data twice gives the same record; data that decodes
// without failure decodes the same into a record that already holds it; a
// path segment holds only unreserved characters and escapes, and decodes
// back to the id.
#include "core/json.h"
#include "fuzz.h"
#include "game/records.h"

namespace {

using namespace tolvar::game;

bool Same(const PlayResponse& a, const PlayResponse& b) {
  return a.session == b.session && a.launcher == b.launcher && a.type == b.type && a.game == b.game &&
         a.account.id == b.account.id && a.account.name == b.account.name && a.account.password == b.account.password;
}
bool Same(const PlaySession& a, const PlaySession& b) {
  return a.type == b.type && a.expire == b.expire && a.stop == b.stop && a.disable == b.disable;
}
bool Same(const StopResponse& a, const StopResponse& b) { return a.session == b.session; }

template <class Record>
void CheckDecode(const nlohmann::json& data) {
  Record first, second;
  const tolvar::Result<> a = Decode(data, first);
  const tolvar::Result<> b = Decode(data, second);
  FUZZ_CHECK(a.has_value() == b.has_value());
  FUZZ_CHECK(Same(first, second));
  if (a) {
    FUZZ_CHECK(Decode(data, second));
    FUZZ_CHECK(Same(first, second));
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void CheckSegment(std::string_view id) {
  const std::string segment = PathSegment(id);
  std::string back;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c == '%') {
      FUZZ_CHECK(i + 2 < segment.size() && Hex(segment[i + 1]) >= 0 && Hex(segment[i + 2]) >= 0);
      back += static_cast<char>(Hex(segment[i + 1]) * 16 + Hex(segment[i + 2]));
      i += 2;
      continue;
    }
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~');
    back += c;
  }
  FUZZ_CHECK(back == id);
  FUZZ_CHECK(segment != "." && segment != ".." && segment.find('/') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tolvar::fuzz::Text(data, size);
  CheckSegment(text);
  const tolvar::Result<nlohmann::json> json = tolvar::ParseJson(text);
  if (!json) return 0;
  CheckDecode<PlayResponse>(*json);
  CheckDecode<PlaySession>(*json);
  CheckDecode<StopResponse>(*json);
  return 0;
}
