// Embedded file sets: files compiled into the executable, opened by path.
// CMake's tolvar_embed() (cmake/Embed.cmake) generates one function per set
// in tolvar::embedded that returns it.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tolvar {

struct EmbeddedFile {
  std::string_view path;  // slash-separated, relative, e.g. "config/config.yml"
  std::string_view data;
};

class FileSet {
 public:
  FileSet() = default;
  FileSet(std::initializer_list<EmbeddedFile> files) : files_(files) {}

  Result<std::string_view> Open(std::string_view path) const;
  std::span<const EmbeddedFile> Files() const { return files_; }

 private:
  std::vector<EmbeddedFile> files_;
};

}  // namespace tolvar
