# The two commands a newcomer needs. Both install what is missing first.
#   make run   build the Linux edition and start it against the stand-in backend
#   make test  check the formatting, build both editions and run every test
#              (Linux natively under ASan+UBSan and again under TSan, Windows
#              under Wine, then the end-to-end tests on optimised builds
#              and the shipped executables' smoke test)
# And the one that makes what users download:
#   make dist  the release builds of both editions: dist/tolvar.exe,
#              dist/tolvar, their symbol files and dist/SHA256SUMS; fails
#              when a program is over its size budget (scripts/dist.sh)
# And, not part of `make test`:
#   make bench the local HTTP service's routes against nginx
#              (bench/http/run.sh), the update's download against curl
#              (bench/update/run.sh), the hardware description against lshw
#              and Wine's wmic (bench/hardware/run.sh), then the window's
#              first paint against a bare WebKitGTK window under Xvfb
#              (bench/window/run.sh), an idle service instance
#              (bench/service/run.sh) and last the service under 1,000 held
#              plays, then with 10,000 idle connections, against a one-thread
#              epoll peer (bench/load/run.sh: a few minutes); the last two use
#              the program's ports, under /tmp/tolvar-ports.lock
#   make fuzz  every fuzz target for a while (tests/fuzz/run.sh;
#              FUZZ_SECONDS per target, 60 by default)

.PHONY: all setup check run test test-linux test-tsan test-windows test-release build-linux build-windows dist bench \
        fuzz clean

# One step at a time, even under -j: each builds on every core, and the
# end-to-end tests of each edition use the same ports (14201, 14202, 14290).
.NOTPARALLEL:

all: build-linux

setup:
	@scripts/setup.sh

build-linux: setup
	cmake --preset linux
	cmake --build --preset linux

run: setup
	cmake --preset dev
	cmake --build --preset dev
	scripts/run.sh $(ARGS)

check: setup
	scripts/check.sh

# Every build and test below, the builds of each tree overlapping the tests
# of the one before (scripts/test.sh), with a summary of where the time went.
test: check
	scripts/test.sh

test-linux: setup
	cmake --preset linux-asan
	cmake --build --preset linux-asan
	ctest --preset linux-asan

test-tsan: setup
	cmake --preset linux-tsan
	cmake --build --preset linux-tsan
	ctest --preset linux-tsan

test-windows: setup
	cmake --preset windows
	cmake --build --preset windows
	@echo "Windows tests: tolvar.exe and unit_tests.exe under $$(/usr/lib/wine/wine64 --version)"
	ctest --preset windows

# The end-to-end tests of the test trees again, on the programs of the
# release trees (the shipped program's flags: optimised, link-time
# optimisation; test hooks in), then the shipped executables themselves.
test-release: dist
	cmake --build --preset release-linux-e2e
	cmake --build --preset release-windows-e2e
	cmake --preset linux-asan
	cmake --build --preset linux-asan
	ctest --preset release-linux-e2e
	cmake --preset windows
	cmake --build --preset windows
	ctest --preset release-windows-e2e
	tests/release/smoke.sh

dist: setup
	cmake --preset release-windows
	cmake --build --preset release-windows
	cmake --preset release-linux
	cmake --build --preset release-linux
	scripts/dist.sh

build-windows: setup
	cmake --preset windows
	cmake --build --preset windows --target tolvar

bench:
	bench/http/run.sh
	bench/update/run.sh
	bench/hardware/run.sh
	bench/window/run.sh
	flock /tmp/tolvar-ports.lock bench/service/run.sh
	flock /tmp/tolvar-ports.lock bench/load/run.sh

fuzz:
	tests/fuzz/run.sh

clean:
	rm -rf build dist
