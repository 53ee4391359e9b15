#!/usr/bin/env bash
# Sign-in cost: wall time of `zu signin <shorthand> <password>` against a local
# zu-service with an account of 100,000 PBKDF2 iterations, beside the in-process
# floor (bench/signin_floor.cpp: two PBKDF2-HMAC-SHA256 derivations and the
# client's SRP exponentiations). Budget: zu signin <= 1.25 x (floor + the
# start-up of a plain hello world, which every process pays and an in-process
# floor leaves out); the ratio to the floor alone is printed too.
# Usage: bench/signin.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
budget=1.25
password="correct horse battery staple"

cmake --build "$build" -j2 --target zu zu-service signin_floor zu_hello zu_hello_plain >/dev/null
work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The service on a free loopback port; it prints the address it chose.
"$build/zu-service" serve --listen 127.0.0.1:0 --db "$work/service.db" >"$work/service.out" &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/service.out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$work/service.out" | head -n 1)
[ -n "$address" ] || { echo "zu-service did not start" >&2; exit 1; }

account=$(printf '%s\n' "$password" | "$build/zu-service" create-account --db "$work/service.db" \
  --email bench@example.com --first-name Bench --last-name Mark --url "http://$address" --iterations 100000)
secret_key=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["secretKey"])' "$account")

# A home of its own; the first sign-in registers the device and stores the
# account, so every measured run is a later sign-in by shorthand.
export HOME="$work/home" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
"$build/zu" signin "http://$address" bench@example.com "$secret_key" "$password" --shorthand=bench >/dev/null

# The hello worlds (bench/startup) show what process start-up alone costs on
# this machine, plain and with zu's libraries loaded.
hyperfine -N --style basic --warmup 2 --runs 15 --export-json "$work/signin.json" \
  -n "zu signin" "$build/zu signin bench '$password' --output=raw" \
  -n "hello world" "$build/bench/zu_hello_plain" \
  -n "hello world with zu's libraries" "$build/bench/zu_hello"

"$build/bench/signin_floor" --benchmark_format=json --benchmark_out="$work/floor.json" \
  --benchmark_out_format=json >/dev/null

python3 - "$work/signin.json" "$work/floor.json" "$budget" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
run, hello, hello_libs = runs["zu signin"], runs["hello world"], runs["hello world with zu's libraries"]
floor = next(b for b in json.load(open(sys.argv[2]))["benchmarks"]
             if b.get("aggregate_name") == "median")
unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[floor["time_unit"]]
floor_wall, floor_cpu = floor["real_time"] * unit, floor["cpu_time"] * unit
signin_wall, signin_cpu = run["median"], run["user"] + run["system"]
budget = float(sys.argv[3])
ratio = signin_wall / (floor_wall + hello["median"])
print(f"zu signin, 100,000 iterations  wall median {signin_wall * 1000:7.1f} ms   cpu of zu (mean) {signin_cpu * 1000:7.1f} ms")
print(f"floor: 2 PBKDF2 + SRP modexp   wall median {floor_wall * 1000:7.1f} ms   cpu (median)     {floor_cpu * 1000:7.1f} ms")
print(f"hello world start-up           wall median {hello['median'] * 1000:7.1f} ms   "
      f"with zu's libraries {hello_libs['median'] * 1000:.1f} ms")
print(f"zu signin / (floor + hello world)  {ratio:.3f} (budget <= {budget}): "
      f"{'within budget' if ratio <= budget else 'OVER BUDGET'}")
print(f"zu signin / floor alone (wall)     {signin_wall / floor_wall:.3f}")
print(f"ratio (cpu of zu alone, without the service's share) {signin_cpu / floor_cpu:.3f}")
PY
