#include "core/embed.h"

#include <string>

namespace tolvar {

Result<std::string_view> FileSet::Open(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return f.data;
  }
  return Fail("open " + std::string(path) + ": file does not exist");
}

}  // namespace tolvar
