#!/usr/bin/env python3
"""Runs every libFuzzer target of a fuzz build for a while, one at a time, and
minimises what it found, together with its seeds and the corpus kept so far,
into the corpus kept in the repository (fuzz/corpus/<target> beside the
target's CMakeLists.txt, or corpus/<target> where that folder has no fuzz/
subfolder). CI's short runs start from those corpora.

    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DVELMO_FUZZ=ON -DVELMO_HOST=OFF
    cmake --build build/fuzz
    scripts/refresh_fuzz_corpora.py [--seconds 180] [--build build/fuzz] [target ...]

Prints, per target, the executions and the coverage (edges "cov", features
"ft") the run reached, and the size of the kept corpus.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fuzz_tests(build):
    out = subprocess.run(
        ["ctest", "--test-dir", build, "-L", "fuzz", "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    for test in json.loads(out)["tests"]:
        command = test["command"]
        # cmake -E env VAR=... sh -c "<mkdir && exec>" <binary> <args...>
        at = command.index("-c") + 2
        binary, args = command[at], command[at + 1:]
        work = args[args.index("-print_final_stats=1") + 1]
        corpora = args[args.index(work) + 1:]
        name = os.path.basename(binary)
        source = os.path.join(ROOT, os.path.relpath(os.path.dirname(work), build))
        kept = (os.path.join(source, "fuzz", "corpus", name)
                if os.path.isdir(os.path.join(source, "fuzz"))
                else os.path.join(source, "corpus", name))
        seeds = [c for c in corpora if os.path.abspath(c) != os.path.abspath(kept)]
        yield name, binary, kept, seeds


def run(binary, args, log):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
    with open(log, "w") as out:
        subprocess.run([binary] + args, stdout=out, stderr=subprocess.STDOUT,
                       env=env, check=False)
    with open(log) as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "fuzz"))
    parser.add_argument("--seconds", type=int, default=180)
    parser.add_argument("targets", nargs="*")
    a = parser.parse_args()
    rows = []
    for name, binary, kept, seeds in fuzz_tests(a.build):
        if a.targets and name not in a.targets:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            work = os.path.join(tmp, "found")
            merged = os.path.join(tmp, "merged")
            os.makedirs(work)
            os.makedirs(merged)
            starts = ([kept] if os.path.isdir(kept) else []) + seeds
            text = run(binary, [f"-max_total_time={a.seconds}", "-rss_limit_mb=2048",
                                "-print_final_stats=1", work] + starts,
                       os.path.join(tmp, "run.log"))
            crashed = re.search(r"==\d+==ERROR|deadly signal|Test unit written", text)
            execs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
            cov = re.findall(r"cov: (\d+) ft: (\d+)", text)
            if crashed:
                print(text[-4000:], file=sys.stderr)
                sys.exit(f"{name}: the run found a failure")
            run(binary, ["-merge=1", "-rss_limit_mb=2048", merged, work] + starts,
                os.path.join(tmp, "merge.log"))
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(merged, kept)
        files = os.listdir(kept)
        size = sum(os.path.getsize(os.path.join(kept, f)) for f in files)
        rows.append((name, execs[-1] if execs else "?",
                     cov[-1] if cov else ("?", "?"), len(files), size))
        print(f"{name}: {rows[-1][1]} executions, cov {rows[-1][2][0]}, "
              f"ft {rows[-1][2][1]}, kept {len(files)} inputs, {size} bytes",
              flush=True)
    print("\ntarget | executions | cov | ft | kept inputs | kept bytes")
    for name, execs, (cov, ft), n, size in rows:
        print(f"{name} | {execs} | {cov} | {ft} | {n} | {size}")


if __name__ == "__main__":
    main()
