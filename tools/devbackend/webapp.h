// The stand-in web application: the pages that the window frames in
// development (config/dev.yml's app address), served by the stand-in
// backend from files compiled into it (webapp/ beside this file):
//
//   GET /app, /app/, /app?…     index.html
//   GET /app/static/<file>      app.js, app.css, logo.svg, and config.js,
//                               which the stand-in writes: the bearer token
//                               it takes and the games it lends accounts for
//   GET /logo.svg               the logo that the window's title bar loads
//                               from the app address's origin
//
// Only the files of that fixed table are served; a request never names a
// file on disk. The update's files under /app (update.exe, update/<code>
// and their ".sig") are another matter of the stand-in (state.h).
#pragma once

#include <optional>
#include <string_view>

#include "devbackend/state.h"

namespace devbackend {

// The answer to a GET of `path` (the request path without its first "/" and
// without query), or none when it names no file of the web application.
std::optional<Answer> WebAppFile(std::string_view method, std::string_view path);

}  // namespace devbackend
