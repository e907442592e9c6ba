// What the window gives its page and takes from it, without any web view:
// the page's files by address, and the check of the page's calls. The
// Linux window serves the files from its own scheme (app://localhost/) and
// receives calls as JSON messages; both are plain functions here so that
// tests reach them without a display.
#pragma once

#include <string>
#include <string_view>

#include "core/embed.h"
#include "core/error.h"

namespace tolvar::desktop {

// The page's address: its files are served under it, and the window's top
// frame never leaves it.
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kPageAddress = "app://localhost/";

// The content type of a page file, by its name's extension (module scripts
// need "text/javascript"); "application/octet-stream" when unknown.
std::string_view MimeType(std::string_view path);

struct PageAnswer {
  int status = 404;
  std::string_view contentType;
  std::string_view body;  // points into the file set, or static text
};

// The answer to a request for `path` (already unescaped, without query or
// fragment): "/" is "/index.html"; a path the set does not hold is 404.
PageAnswer ServePage(const FileSet& page, std::string_view path);

// Whether `uri` is on the page's own origin.
bool OnPage(std::string_view uri);

// `uri` as the log shows it: without its query and fragment, which may hold
// what a web application passes along (a sign-in code, a token).
std::string_view LoggedAddress(std::string_view uri);

// Whether a call's `given` token is this run's `token`, compared in a time
// that depends on the lengths alone (a framed document may try tokens). An
// empty token matches nothing.
bool SameToken(std::string_view given, std::string_view token);

// A call of the page: the compact JSON {"token":…,"method":…} that the
// bridge script posts. Answers the method when the token is this run's;
// "forbidden" for a missing or wrong token (a framed document's call), and
// an error for a message of another shape.
Result<std::string> CheckCall(std::string_view message, std::string_view token);

}  // namespace tolvar::desktop
