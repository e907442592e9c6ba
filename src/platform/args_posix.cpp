#include "platform/args.h"

namespace tolvar::platform {

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void AttachStandardStreams() {}

}  // namespace tolvar::platform
