#!/usr/bin/env bash
# Start-up cost: wall time of `zu --version` against a hello world linked with
# the same shared libraries (bench/startup/hello.cpp). Budget: ratio <= 1.2.
# Usage: bench/startup.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
budget=1.2

cmake --build "$build" -j2 --target zu zu_hello >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# -N: no shell in between; -i: `zu --version` exits with status 1 by design.
hyperfine -N -i --style basic --warmup 20 --runs 200 --export-json "$work/startup.json" \
  -n "zu --version" "$build/zu --version" \
  -n "hello world" "$build/bench/zu_hello"

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '; }
zu_libs=$(needed "$build/zu")
hello_libs=$(needed "$build/bench/zu_hello")
if [ "$zu_libs" != "$hello_libs" ]; then
  # zu is linked --as-needed: until its commands call a library, it does not load it.
  echo "note: zu loads [$zu_libs], the floor loads [$hello_libs]"
fi

python3 - "$work/startup.json" "$budget" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
budget = float(sys.argv[2])
zu, hello = results["zu --version"]["median"], results["hello world"]["median"]
ratio = zu / hello
print(f"zu --version  median {zu * 1000:8.3f} ms")
print(f"hello world   median {hello * 1000:8.3f} ms (floor)")
print(f"ratio         {ratio:.3f} (budget <= {budget}): {'within budget' if ratio <= budget else 'OVER BUDGET'}")
PY
