// The peer of bench/service/run.sh: the least a service instance could do
// before it listens. It makes the start-up's one call to the backend (POST
// <backend>/v3/app/desktop through libcurl, as the program's Linux client
// does), then listens on 127.0.0.1:PORT and waits to be ended.
//
//   bench_service_peer BACKEND PORT
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t Keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_service_peer BACKEND PORT\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string url = std::string(argv[1]) + "/v3/app/desktop";
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"support":true})");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  long status = 0;
  if (const CURLcode got = curl_easy_perform(curl); got != CURLE_OK) {
    std::fprintf(stderr, "bench_service_peer: %s: %s\n", url.c_str(), curl_easy_strerror(got));
    return 1;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (status != 200 || reply.empty()) {
    std::fprintf(stderr, "bench_service_peer: %s answered %ld\n", url.c_str(), status);
    return 1;
  }

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    std::perror("bench_service_peer: listen");
    return 1;
  }
  for (;;) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0) ::close(client);
  }
}
