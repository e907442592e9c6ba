// The origin that the local service allows, taken from the web
// application's address.
#include <gtest/gtest.h>

#include "http/middleware.h"

namespace tolvar::http {
namespace {

TEST(OriginOf, SchemeHostAndPort) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:14280/app", "http://127.0.0.1:14280"},
      {"HTTPS://App.Example.COM/path?q=1#top", "https://app.example.com"},
      {"https://app.example.com:443/", "https://app.example.com"},
      {"http://app.example.com:80", "http://app.example.com"},
      {"http://app.example.com:443", "http://app.example.com:443"},
      {"https://user:secret@app.example.com:8443/x", "https://app.example.com:8443"},
      {"http://[::1]:8080/app", "http://[::1]:8080"},
      {"http://[::1]/app", "http://[::1]"},
      {"", ""},
      {"app.example.com/app", ""},
      {"http:///app", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.url), c.origin) << c.url;
}

}  // namespace
}  // namespace tolvar::http
