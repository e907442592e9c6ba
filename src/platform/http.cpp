#include "platform/http.h"

namespace tolvar::platform {
namespace {

// "60 s", or "1500 ms" where whole seconds would round.
std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::string TransferStallText(TransferStep step, std::string_view host, const TransferLimits& limits) {
  const std::string h(host);
  switch (step) {
    case TransferStep::kConnect:
      return "no connection to " + h + " within " + DurationText(limits.connect);
    case TransferStep::kSend:
      return h + " took no byte of the request for " + DurationText(limits.stall);
    case TransferStep::kHead:
      return "no answer from " + h + " for " + DurationText(limits.stall);
    case TransferStep::kBody:
      break;
  }
  return "no more of the answer from " + h + " for " + DurationText(limits.stall);
}

std::string ReplyLimitText(const TransferLimits& limits) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string size =
      limits.reply % kMiB == 0 ? std::to_string(limits.reply / kMiB) + " MiB" : std::to_string(limits.reply) + " bytes";
  return "the reply is larger than the limit of " + size;
}

}  // namespace tolvar::platform
