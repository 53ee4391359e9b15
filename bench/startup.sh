#!/usr/bin/env bash
# Start-up cost: wall time of `zu --version` against a plain C++ hello world
# (budget: ratio <= 3.5) and against the same hello world linked with exactly
# the shared libraries zu loads (bench/startup/hello.cpp; what zu adds beyond
# loading them, budget: ratio <= 1.2).
# Usage: bench/startup.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
budget_plain=3.5
budget_libs=1.2

cmake --build "$build" -j2 --target zu zu_hello zu_hello_plain >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -N: no shell in between; -i: `zu --version` exits with status 1 by design.
hyperfine -N -i --style basic --warmup 20 --runs 200 --export-json "$work/startup.json" \
  -n "zu --version" "$build/zu --version" \
  -n "hello world" "$build/bench/zu_hello_plain" \
  -n "hello world with zu's libraries" "$build/bench/zu_hello"

loaded() { ldd "$1" | awk '{print $1}' | grep -v '^linux-vdso' | sort | tr '\n' ' '; }
zu_libs=$(loaded "$build/zu")
hello_libs=$(loaded "$build/bench/zu_hello")
echo "zu loads: $zu_libs"
if [ "$zu_libs" != "$hello_libs" ]; then
  echo "note: the floor loads [$hello_libs]: not the same libraries"
fi

python3 - "$work/startup.json" "$budget_plain" "$budget_libs" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
budget_plain, budget_libs = float(sys.argv[2]), float(sys.argv[3])
zu = results["zu --version"]["median"]
plain = results["hello world"]["median"]
libs = results["hello world with zu's libraries"]["median"]
def verdict(ratio, budget):
    return f"{ratio:.3f} (budget <= {budget}): {'within budget' if ratio <= budget else 'OVER BUDGET'}"
print(f"zu --version                     median {zu * 1000:8.3f} ms")
print(f"hello world                      median {plain * 1000:8.3f} ms")
print(f"hello world with zu's libraries  median {libs * 1000:8.3f} ms")
print(f"zu / hello world                 {verdict(zu / plain, budget_plain)}")
print(f"zu / hello with zu's libraries   {verdict(zu / libs, budget_libs)}")
PY
