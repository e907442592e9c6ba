#!/usr/bin/env bash
# Installs everything both editions need to build and test, and fetches and
# builds the libraries that the Windows edition cross-builds. Safe to run again: it only
# does what is missing.
#   --bench  also the load generator and the reference server that
#            bench/http/run.sh (`make bench`) uses, the curl that
#            bench/update/run.sh measures against, and lshw with the PCI ids
#            database for bench/hardware/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # native toolchain and build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # a compiler cache and LLVM's linker, for shorter builds (cmake/BuildSpeed.cmake)
  ccache lld
  # clang 16 and its sanitizers' runtime: the sanitized test trees (about
  # twice as fast as GCC there) and the fuzz preset with libFuzzer; clang 14
  # can't compile libstdc++ 12's std::expected, 16 can (cmake/Warnings.cmake)
  clang-16 libclang-rt-16-dev
  # cross toolchain and the Windows test runner
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 dpkg-dev
  # libraries (the header-only ones serve both editions)
  libboost-dev nlohmann-json3-dev libyaml-cpp-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev
  # the Linux window: GTK 3 and WebKitGTK 4.1 (libsoup 3, JavaScriptCore)
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # tests and checks
  googletest libgtest-dev libgmock-dev clang-format
  # the Windows tests sign their stand-in launchers with a test signer
  # (tests/support/sign.sh)
  osslsigncode openssl
  # `make check`'s clang-tidy, of the compiler that builds the checked tree,
  # and the Python that drives it (scripts/tidy.py)
  clang-tidy-16 python3
  # headless, for the tests of the window's page (frontend/tests) and of the
  # stand-in web application (tests/webapp)
  chromium
  # the window's tests: an X server, a window manager, real input, window
  # properties and screenshots; Mesa's software renderer, without which
  # WebKit can't make its EGL display (only a recommendation of WebKit's)
  xvfb openbox xdotool x11-utils imagemagick libgl1-mesa-dri
)
# Node.js builds the window's page (frontend/). A machine may already have a
# Node.js of another origin whose nodejs package brings npm and conflicts with
# Debian's npm package: ask for each only when its command is missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

for arg in "$@"; do
  case "$arg" in
    # nginx's own package only: run.sh starts it with a config of its own.
    --bench) packages+=(wrk nginx curl lshw pci.ids) ;;
    *) echo "usage: scripts/setup.sh [--bench]" >&2; exit 2 ;;
  esac
done

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_ apt-get update -qq
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# yaml-cpp for the cross compiler: Debian's own source package, fetched with a
# private apt state so the machine's sources list stays untouched.
deps="$root/.deps"
if [ ! -f "$deps/yaml-cpp/CMakeLists.txt" ]; then
  echo "setup: fetching the yaml-cpp source package"
  a=$(mktemp -d)
  chmod 755 "$a"  # apt downloads as its own user
  trap 'rm -rf "$a"' EXIT
  mkdir -p "$a/lists/partial" "$a/cache/archives/partial" "$a/parts" "$deps"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$a/parts/src.sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$a/parts/src.list"
  fi
  opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$a/parts"
        -o Dir::State::Lists="$a/lists" -o Dir::Cache="$a/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$a" && apt-get "${opts[@]}" source -qq yaml-cpp >/dev/null)
  rm -rf "$deps/yaml-cpp"
  mv "$(find "$a" -maxdepth 1 -type d -name 'yaml-cpp-*' | head -n 1)" "$deps/yaml-cpp"
fi

# yaml-cpp and GoogleTest for the cross compiler, built once per clone into
# .deps/mingw-w64 (optimised, static), which every Windows build tree links
# (cmake/Dependencies.cmake). Built again when the compiler or a source
# changes.
mingw="$deps/mingw-w64"
want="$(x86_64-w64-mingw32-g++-posix -dumpfullversion) $(dpkg-query -W -f='${Version}' googletest)"
want+=" $(sha256sum "$deps/yaml-cpp/CMakeLists.txt" "$root/cmake/mingw-w64.cmake" "$0" | sha256sum | cut -c1-16)"
if [ "$(cat "$mingw/.built" 2>/dev/null)" != "$want" ]; then
  echo "setup: building yaml-cpp and GoogleTest for MinGW-w64 into $mingw"
  rm -rf "$mingw" "$deps/mingw-w64-build"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cross() {  # cross <source> <name> <options>...
    local src=$1 name=$2 log
    shift 2
    log="$deps/mingw-w64-build/$name.log"
    mkdir -p "$deps/mingw-w64-build"
    if ! { cmake -S "$src" -B "$deps/mingw-w64-build/$name" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$mingw" "${launcher[@]}" "$@" &&
      cmake --build "$deps/mingw-w64-build/$name" && cmake --install "$deps/mingw-w64-build/$name"; } >"$log" 2>&1; then
      cat "$log" >&2
      echo "setup: building $name for MinGW-w64 failed" >&2
      exit 1
    fi
  }
  cross "$deps/yaml-cpp" yaml-cpp -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_CPP_INSTALL=ON
  cross /usr/src/googletest googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  rm -rf "$deps/mingw-w64-build"
  echo "$want" >"$mingw/.built"
fi

# The page's packages into frontend/node_modules (Vite, React, Playwright for
# the browser tests, ESLint for scripts/check.sh), as the build installs
# them: npm ci, only when package-lock.json changed since the last one.
cmake -DSTEP=ci -DPAGE="$root/frontend" -DOUT="$root/build/page" -DNPM="$(command -v npm)" -P "$root/frontend/page.cmake"
