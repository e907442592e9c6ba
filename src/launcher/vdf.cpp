#include "launcher/vdf.h"

#include <cctype>

namespace tolvar::launcher {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<VdfNode> Top() {
    VdfNode root;
    root.block = true;
    if (Result<> read = Entries(root, 0); !read) return Fail(read.error());
    return root;
  }

 private:
  // Entries up to the end of the text (depth 0) or a closing brace.
  Result<> Entries(VdfNode& block, int depth) {
    for (;;) {
      SkipSpace();
      if (AtEnd()) {
        if (depth > 0) return Fault("a block is not closed");
        return {};
      }
      if (Peek() == '}') {
        if (depth == 0) return Fault("\"}\" without a block to close");
        ++pos_;
        return {};
      }
      if (Peek() == '{') return Fault("a block without a key");
      Result<std::string> key = Word();
      if (!key) return Fail(key.error());
      SkipSpaceAndCondition();
      if (AtEnd()) return Fault("the key \"" + *key + "\" has no value");
      VdfNode node{.key = std::move(*key)};
      if (Peek() == '{') {
        if (depth + 1 >= kVdfDepth) return Fault("blocks nest too deep");
        ++pos_;
        node.block = true;
        if (Result<> inner = Entries(node, depth + 1); !inner) return inner;
      } else if (Peek() == '}') {
        return Fault("the key \"" + node.key + "\" has no value");
      } else {
        Result<std::string> value = Word();
        if (!value) return Fail(value.error());
        node.value = std::move(*value);
        SkipSpaceAndCondition();
      }
      block.entries.push_back(std::move(node));
    }
  }

  // A quoted string or a bare word.
  Result<std::string> Word() {
    std::string out;
    if (Peek() != '"') {
      while (!AtEnd() && !std::isspace(static_cast<unsigned char>(Peek())) && Peek() != '{' && Peek() != '}' &&
             Peek() != '"') {
        out += text_[pos_++];
      }
      return out;
    }
    ++pos_;
    for (;;) {
      if (AtEnd()) return Fault("a quoted string is not closed");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\n') ++line_;
      if (c != '\\' || AtEnd()) {
        out += c;
        continue;
      }
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
        case '"':
          out += e;
          break;
        default:  // not an escape: both stay
          out += '\\';
          out += e;
          if (e == '\n') ++line_;
      }
    }
  }

  void SkipSpace() {
    while (!AtEnd()) {
      if (Peek() == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(Peek()))) {
        ++pos_;
      } else if (text_.substr(pos_).starts_with("//")) {
        while (!AtEnd() && Peek() != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  void SkipSpaceAndCondition() {
    SkipSpace();
    if (!AtEnd() && Peek() == '[') {
      while (!AtEnd() && Peek() != ']' && Peek() != '\n') ++pos_;
      if (!AtEnd() && Peek() == ']') ++pos_;
      SkipSpace();
    }
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  std::unexpected<Error> Fault(const std::string& what) const {
    return Fail("vdf line " + std::to_string(line_) + ": " + what);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Result<VdfNode> ParseVdf(std::string_view text) { return Parser(text).Top(); }

std::optional<std::string> VdfValue(const VdfNode& root, std::initializer_list<std::string_view> path) {
  const VdfNode* node = &root;
  for (const std::string_view key : path) {
    if (!node->block) return std::nullopt;
    const VdfNode* next = nullptr;
    for (const VdfNode& entry : node->entries) {
      if (SameKey(entry.key, key)) {
        next = &entry;
        break;
      }
    }
    if (next == nullptr) return std::nullopt;
    node = next;
  }
  if (node->block) return std::nullopt;
  return node->value;
}

}  // namespace tolvar::launcher
