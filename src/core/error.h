// Error values. An Error is a handle: copies share one identity, a new Error
// made from the same text does not. An Error may wrap causes, so callers can
// ask whether a failure is, or stems from, a known error value.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvar {

class Error {
 public:
  // A new, distinct error value.
  explicit Error(std::string text);
  // A new error with its own text that wraps one or more causes.
  Error(std::string text, std::vector<Error> causes);

  const std::string& Text() const { return node_->text; }
  const std::vector<Error>& Causes() const { return node_->causes; }

  // True when this error is `target` or wraps it, at any depth and through
  // any branch.
  bool Is(const Error& target) const;

  // Identity, never text.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Node> node_;
};

// "context: cause", wrapping cause.
Error Wrap(std::string_view context, const Error& cause);
// The causes' texts on separate lines, wrapping all of them.
Error Join(std::vector<Error> causes);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }

// The C library's text for an errno value, or "failed" for 0: a stream call
// that failed without setting errno.
std::string ErrnoText(int code);

}  // namespace tolvar
