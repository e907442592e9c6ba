// The Linux window comes in two parts, so that a service instance, which
// never opens it, maps none of GTK's and WebKitGTK's libraries:
//
//   window_gtk.cpp    the window itself, built as a shared object of its
//                     own (libtolvar_window.so) that alone links GTK 3 and
//                     WebKitGTK 4.1; the program carries it as the file set
//                     Webview and hands it what follows
//   window_posix.cpp  the program's side: loads that object from the
//                     carried bytes (LoadCarried) and runs it
//
// Across the boundary pass only plain data and virtual calls: the object
// holds its own copies of the few pieces of the program it uses (the page's
// files and calls, error values, file sets) and none of its state, and
// reaches the program's log through the functions given here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/embed.h"
#include "core/error.h"
#include "desktop/app.h"

namespace tolvar::desktop {

// The object's name in the file set.
inline constexpr std::string_view kWindowLibraryFile = "libtolvar_window.so";

struct WindowLibraryInputs {
  // The page's calls; the window keeps a share for the "Data" calls still
  // running when it closes.
  std::shared_ptr<PageCalls> calls;
  const FileSet* page = nullptr;  // the page's files
  std::string token;              // this run's token of the page's calls (NewToken)
  std::filesystem::path dataDir;  // the web view's data folder; empty: none
  // The program's log; `fatal` ends the process.
  void (*info)(std::string_view) = nullptr;
  void (*error)(std::string_view) = nullptr;
  void (*fatal)(std::string_view) = nullptr;
};

// The object's one export: runs the window until the user closes it. False,
// with `error` set, when it can't open (no display).
inline constexpr char kWindowEntry[] = "tolvar_window_run";
using WindowEntry = bool (*)(const WindowLibraryInputs& inputs, std::string& error);

// Loads the shared object `name` of `set` without writing it anywhere a
// file can be changed: its bytes go into an anonymous memory file
// (memfd_create), sealed against every change before the bytes are checked
// against the SHA-256 of the carried copy and loaded through
// /proc/self/fd. The answer is dlopen's handle, never closed: the process
// keeps the object, and the memory file's descriptor, until it ends. Errors name what failed (a library the
// object needs and the system lacks, among them).
Result<void*> LoadCarried(const FileSet& set, std::string_view name);

}  // namespace tolvar::desktop
