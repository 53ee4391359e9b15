#!/usr/bin/env bash
# `zu list items` and `zu get item <title>` over 10,000 items in 20 vaults,
# against zu-service on loopback, beside their in-process floors
# (bench/items_floor.cpp). Budgets: wall time <= 2 x floor each; peak RSS of
# list items <= 64 MB.
# Usage: bench/items.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
budget=2
rss_budget_kb=$((64 * 1024))
title="Item 13-0250"

cmake --build "$build" -j2 --target zu zu-service items_floor >/dev/null
zu=$build/zu
svc=$build/zu-service
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The service, an account and its 20 x 500 items.
"$svc" serve --listen 127.0.0.1:0 --db "$work/bench.db" >"$work/serve.out" &
pid=$!
for _ in $(seq 200); do
  grep -q '^listening on ' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
addr=$(sed -n 's/^listening on //p' "$work/serve.out" | head -n 1)
[ -n "$addr" ] || { echo "zu-service did not start" >&2; exit 1; }
password="bench horse battery staple"
echo "$password" | "$svc" create-account --db "$work/bench.db" --email bench@example.com \
  --url "http://$addr" --iterations 1000 >"$work/account.json"
secret=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["secretKey"])' "$work/account.json")
"$svc" seed-bench --db "$work/bench.db" --email bench@example.com --vaults 20 --items 500 >"$work/seed.json"
python3 -c 'import json,sys; print("seeded 20 x 500 items in %.2f s" % json.load(open(sys.argv[1]))["seconds"])' \
  "$work/seed.json"

# A signed-in session of zu, in a home and temporary directory of its own.
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
token=$("$zu" signin "http://$addr" bench@example.com "$secret" "$password" --output=raw)

# The outputs are what they should be before anything is timed.
"$zu" list items --session="$token" >"$work/list.json"
"$zu" get item "$title" --session="$token" >"$work/get.json"
python3 - "$work/list.json" "$work/get.json" "$title" <<'PY'
import json, sys
items = json.load(open(sys.argv[1]))
assert len(items) == 10000, f"list items printed {len(items)} items"
item = json.load(open(sys.argv[2]))
assert item["overview"]["title"] == sys.argv[3] and "details" in item, "get item printed the wrong item"
PY

hyperfine -N --style basic --warmup 2 --runs 10 --export-json "$work/zu.json" \
  -n "zu list items" "$zu list items --session=$token" \
  -n "zu get item" "$zu get item '$title' --session=$token"

/usr/bin/time -v "$zu" list items --session="$token" 2>"$work/list.time" >/dev/null
/usr/bin/time -v "$zu" get item "$title" --session="$token" 2>"$work/get.time" >/dev/null
rss() { sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$1"; }

"$build/bench/items_floor" --benchmark_format=json --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true >"$work/floor.json" 2>/dev/null

python3 - "$work/zu.json" "$work/floor.json" "$budget" "$(rss "$work/list.time")" "$(rss "$work/get.time")" \
  "$rss_budget_kb" <<'PY'
import json, sys
zu = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
floor = {b["run_name"]: b for b in json.load(open(sys.argv[2]))["benchmarks"] if b.get("aggregate_name") == "median"}
budget, list_rss, get_rss, rss_budget = float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
def ms(b, key):  # Google Benchmark reports in the benchmark's unit (ms here)
    return b[key] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
ok = True
for command, bench in (("zu list items", "BM_ListItemsFloor/real_time"), ("zu get item", "BM_GetItemFloor/real_time")):
    wall = zu[command]["median"] * 1000
    cpu = (zu[command]["user"] + zu[command]["system"]) * 1000
    f_wall, f_cpu = ms(floor[bench], "real_time"), ms(floor[bench], "cpu_time")
    ratio = wall / f_wall
    ok = ok and ratio <= budget
    print(f"{command:14} median {wall:8.1f} ms wall, {cpu:8.1f} ms CPU (zu alone)")
    print(f"{'floor':14} median {f_wall:8.1f} ms wall, {f_cpu:8.1f} ms CPU")
    print(f"{'ratio':14} {ratio:.2f} wall, {cpu / f_cpu:.2f} CPU (budget <= {budget} wall): "
          f"{'within budget' if ratio <= budget else 'OVER BUDGET'}")
print(f"peak RSS       list items {list_rss / 1024:.1f} MB (budget <= {rss_budget / 1024:.0f} MB): "
      f"{'within budget' if list_rss <= rss_budget else 'OVER BUDGET'}; get item {get_rss / 1024:.1f} MB")
PY
