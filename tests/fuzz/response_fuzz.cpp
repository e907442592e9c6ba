// The response envelope's decoder on any text. What it decodes encodes to
// an envelope that decodes to the same members and encodes to the same text.
#include "core/response.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvar::Response;
  const tolvar::Result<Response> first = Response::Decode(tolvar::fuzz::Text(data, size));
  if (!first) {
    FUZZ_CHECK(!first.error().Text().empty());
    return 0;
  }
  const std::string text = first->Encode();
  const tolvar::Result<Response> second = Response::Decode(text);
  FUZZ_CHECK(second);
  FUZZ_CHECK(second->code == first->code && second->error == first->error);
  FUZZ_CHECK(second->reason == first->reason && second->message == first->message);
  FUZZ_CHECK(second->data == first->data);
  FUZZ_CHECK(second->Encode() == text);
  return 0;
}
