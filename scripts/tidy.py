#!/usr/bin/env python3
"""clang-tidy over every C++ file of the tree, as .clang-tidy says.

The files come from the compile commands of two trees that are configured,
not built: `tidy` (clang 16, Linux, each file its own translation unit) for
every file that Linux compiles, and `tidy-windows` (MinGW-w64's commands,
read by clang-tidy for the MinGW target with MinGW's own C++ library) for
the files that only the Windows edition compiles.

clang-tidy takes seconds a file, so a file that passed is remembered under
the hash of everything its verdict depends on: its preprocessed text with
comments (NOLINT lives there), the checks and clang-tidy's version. Only
files whose hash changed are checked again; the verdicts live outside the
clone (TOLVAR_TIDY_CACHE, default ~/.cache/tolvar/tidy) so that a fresh
clone reuses them. A failing file is never remembered.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TIDY = "clang-tidy-16"
OURS = re.compile(r"^" + re.escape(str(ROOT)) + r"/(src|tests|tools|bench)/.*\.cpp$")
CACHE = Path(os.environ.get("TOLVAR_TIDY_CACHE", Path.home() / ".cache" / "tolvar" / "tidy"))


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def configure(preset):
    done = run(["cmake", "--preset", preset], cwd=ROOT)
    if done.returncode != 0:
        sys.exit(f"tidy: cmake --preset {preset} failed:\n{done.stdout}{done.stderr}")
    return json.loads((ROOT / "build" / preset / "compile_commands.json").read_text())


def mingw_cxx_includes(compiler):
    """The C++ library folders of the MinGW compiler, for clang-tidy."""
    probe = run([compiler, "-std=c++23", "-E", "-x", "c++", "-", "-v"], input="")
    lines = probe.stderr.splitlines()
    start = lines.index("#include <...> search starts here:") + 1
    folders = [line.strip() for line in lines[start : lines.index("End of search list.")]]
    return [f for f in folders if "/include/c++" in f]


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


class Unit:
    """One file with its compile command and what clang-tidy is told on top."""

    def __init__(self, entry, db, extra):
        self.file = entry["file"]
        self.dir = entry["directory"]
        self.args = arguments(entry)
        self.db = db
        self.extra = extra

    def preprocess(self):
        # The compile command with its output and -c taken away: -E -C.
        args, skip = [], False
        for a in self.args:
            if skip:
                skip = False
            elif a == "-o":
                skip = True
            elif a != "-c":
                args.append(a)
        done = subprocess.run(args + ["-E", "-C", "-o", "-"], cwd=self.dir, capture_output=True)
        if done.returncode != 0:
            return None
        return done.stdout.replace(str(ROOT).encode(), b"@ROOT@")


def check(unit, salt):
    text = unit.preprocess()
    key = None
    if text is not None:
        key = hashlib.sha256(salt + b"\0" + " ".join(unit.extra).encode() + b"\0" + text).hexdigest()
        if (CACHE / key).exists():
            return unit, True, "", True
    done = run([TIDY, "-p", unit.db, "--quiet", *unit.extra, unit.file], cwd=ROOT)
    ok = done.returncode == 0
    if ok and key is not None:
        CACHE.mkdir(parents=True, exist_ok=True)
        (CACHE / key).touch()
    # Only the findings: clang-tidy's counts of what it suppressed say nothing.
    out = "\n".join(l for l in (done.stdout + done.stderr).splitlines() if not re.match(r"^\d+ warnings?.* generated\.$", l))
    return unit, ok, out, False


def main():
    units = {}
    for e in configure("tidy"):
        if OURS.match(e["file"]) and e["file"] not in units:
            units[e["file"]] = Unit(e, str(ROOT / "build" / "tidy"), [])
    mingw = None
    for e in configure("tidy-windows"):
        if OURS.match(e["file"]) and e["file"] not in units:
            if mingw is None:
                # clang 16 spells C++23 c++2b, knows no -Wshadow=local, and
                # needs the concepts level that libstdc++ asks of
                # std::expected (as cmake/Warnings.cmake says).
                mingw = ["--target=x86_64-w64-mingw32", "-nostdinc++", "-std=c++2b", "-Wno-unknown-warning-option",
                         "-U__cpp_concepts", "-D__cpp_concepts=202002L"]
                mingw += [f"-isystem{d}" for d in mingw_cxx_includes(arguments(e)[0])]
                mingw = [f"--extra-arg={a}" for a in mingw]
            units[e["file"]] = Unit(e, str(ROOT / "build" / "tidy-windows"), mingw)

    version = run([TIDY, "--version"]).stdout
    settings = (ROOT / ".clang-tidy").read_text()
    salt = (version + settings).encode()
    failed, cached = [], 0
    jobs = int(os.environ.get("TOLVAR_TIDY_JOBS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for unit, ok, out, hit in pool.map(lambda u: check(u, salt), sorted(units.values(), key=lambda u: u.file)):
            cached += hit
            if not ok:
                failed.append(unit.file)
                print(out, flush=True)
    print(f"tidy: {len(units)} files, {cached} unchanged since they passed, {len(failed)} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
