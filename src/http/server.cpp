#include "http/server.h"

namespace tolvar::http {

Result<std::unique_ptr<Server>> Init(app::Context&) { return Fail("the local HTTP service is not built yet"); }

}  // namespace tolvar::http
