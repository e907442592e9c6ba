// SIGINT and SIGTERM for the development tools (the stand-in backend, the
// benchmark server), which serve until one of them comes.
#pragma once

#include <memory>

namespace devbackend {

// SIGINT and SIGTERM, caught from construction on; Wait blocks until one
// has come.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  void Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devbackend
