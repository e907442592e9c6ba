#include "core/error.h"

#include <system_error>

namespace tolvar {

Error::Error(std::string text) : node_(std::make_shared<const Node>(Node{std::move(text), {}})) {}

Error::Error(std::string text, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(Node{std::move(text), std::move(causes)})) {}

bool Error::Is(const Error& target) const {
  if (*this == target) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

std::string ErrnoText(int code) {
  return code != 0 ? std::error_code(code, std::generic_category()).message() : "failed";
}

Error Wrap(std::string_view context, const Error& cause) {
  return Error(std::string(context) + ": " + cause.Text(), {cause});
}

Error Join(std::vector<Error> causes) {
  std::string text;
  for (const Error& cause : causes) {
    if (!text.empty()) text += '\n';
    text += cause.Text();
  }
  return Error(std::move(text), std::move(causes));
}

}  // namespace tolvar
