// The platform's signature check (platform/trust.h) and what it uses,
// compiled into the helper, which links no module. Included, not listed as
// the helper's sources: the module's batches mark those files as compiled
// elsewhere (cmake/Batches.cmake), for every target of this folder.
// NOLINTBEGIN(bugprone-suspicious-include): these files are compiled here on purpose
#include "platform/trust.cpp"
#include "core/error.cpp"
#include "platform/trust_win.cpp"
#include "platform/win32.cpp"
// NOLINTEND(bugprone-suspicious-include)
