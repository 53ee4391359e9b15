#!/usr/bin/env bash
# `zu list items`, `zu get item <title>`, `zu get totp <title>` and `zu create
# item` over 10,000 items in 20 vaults (and one login with a one-time
# password), against zu-service on loopback, beside their in-process floors
# (bench/items_floor.cpp). Budgets (wall): list items <= 1.3 x floor, get item
# and get totp <= 1.6 x floor, create item <= 2 x (floor + the start-up of a
# hello world linked with zu's libraries: its few milliseconds of key work are
# less than what any process pays to start); peak RSS of list items <= 64 MB.
# Usage: bench/items.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rss_budget_kb=$((64 * 1024))
title="Item 13-0250"

cmake --build "$build" -j2 --target zu zu-service items_floor zu_hello >/dev/null
# The service, an account and its 20 x 500 items.
. "$root/bench/service.sh"
"$svc" seed-bench --db "$work/bench.db" --email bench@example.com --vaults 20 --items 500 >"$work/seed.json"
python3 -c 'import json,sys; print("seeded 20 x 500 items in %.2f s" % json.load(open(sys.argv[1]))["seconds"])' \
  "$work/seed.json"
totp_title="Bench TOTP"
totp_value="otpauth://totp/Bench:bench@example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
printf '%s\n%s\n' "$password" "$secret" | "$svc" add-items --db "$work/bench.db" --email bench@example.com \
  --vault "Bench 13" --items '[{"title":"'"$totp_title"'","category":"login","totp":"'"$totp_value"'"}]' >/dev/null

# A signed-in session of zu, in a home and temporary directory of its own.
export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
token=$("$zu" signin "http://$addr" bench@example.com "$secret" "$password" --output=raw)

# The outputs are what they should be before anything is timed.
"$zu" list items --session="$token" >"$work/list.json"
"$zu" get item "$title" --session="$token" >"$work/get.json"
"$zu" get totp "$totp_title" --session="$token" >"$work/totp.txt"
details=$(printf '%s\n' '{"notesPlain":"","sections":[],"passwordHistory":[],"fields":[{"value":"bench@example.com","name":"username","type":"T","designation":"username"},{"value":"pw","name":"password","type":"P","designation":"password"}]}' | "$zu" encode)
"$zu" create item login "$details" --vault="Bench 07" --title="Bench new" --url=https://new.example.com/ \
  --session="$token" >"$work/create.json"
python3 - "$work/list.json" "$work/get.json" "$title" "$work/totp.txt" "$work/create.json" <<'PY'
import json, re, sys
items = json.load(open(sys.argv[1]))
assert len(items) == 10001, f"list items printed {len(items)} items"
item = json.load(open(sys.argv[2]))
assert item["overview"]["title"] == sys.argv[3] and "details" in item, "get item printed the wrong item"
assert re.fullmatch(r"[0-9]{6}\n", open(sys.argv[4]).read()), "get totp printed no code"
assert len(json.load(open(sys.argv[5]))["uuid"]) == 26, "create item printed no new item"
PY

# Rounds that alternate the two commands with the floor, so that the ratios
# compare figures taken moments apart: on a shared machine the speed drifts
# within seconds, and a floor measured after all the command's runs would
# carry a different drift. Each command's wall time and peak RSS come from
# the operating system's accounting of the finished child (wait4).
python3 - "$zu" "$token" "$title" "$build/bench/items_floor" "$build/bench/zu_hello" "$rss_budget_kb" "$totp_title" "$details" <<'PY'
import json, os, statistics, subprocess, sys, time
zu, token, title, floor_bin, hello, rss_budget, totp_title, details = sys.argv[1:9]
rss_budget = int(rss_budget)
budgets = {"zu list items": 1.3, "zu get item": 1.6, "zu get totp": 1.6, "zu create item": 2.0}
with_startup = {"zu create item"}
rounds, warmup = 12, 2
commands = {
    "zu list items": [zu, "list", "items", f"--session={token}"],
    "zu get item": [zu, "get", "item", title, f"--session={token}"],
    "zu get totp": [zu, "get", "totp", totp_title, f"--session={token}"],
    "zu create item": [zu, "create", "item", "login", details, "--vault=Bench 07", "--title=Bench new",
                       "--url=https://new.example.com/", f"--session={token}"],
}
floors = {"zu list items": "BM_ListItemsFloor", "zu get item": "BM_GetItemFloor",
          "zu get totp": "BM_GetTotpFloor", "zu create item": "BM_CreateItemFloor"}

def run(argv):
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=null, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv[:3])} failed")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_maxrss

def floor(name):
    # A few iterations in process; the per-iteration real and CPU times, in ms.
    out = subprocess.run([floor_bin, f"--benchmark_filter=^{name}/", "--benchmark_min_time=0.25",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale, b["cpu_time"] * scale

def startup():
    runs = [run([hello]) for _ in range(5)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)
for _ in range(warmup):
    for argv in commands.values():
        run(argv)
samples = {c: [] for c in commands}
for _ in range(rounds):
    for command, argv in commands.items():
        wall, cpu, rss = run(argv)
        f_wall, f_cpu = floor(floors[command])
        s_wall, s_cpu = startup() if command in with_startup else (0.0, 0.0)
        samples[command].append((wall, cpu, rss, f_wall + s_wall, f_cpu + s_cpu, f_wall))

ok = True
med = statistics.median
for command, rows in samples.items():
    wall, cpu, rss = med(r[0] for r in rows), med(r[1] for r in rows), max(r[2] for r in rows)
    f_wall, f_cpu = med(r[3] for r in rows), med(r[4] for r in rows)
    ratio = med(r[0] / r[3] for r in rows)
    cpu_ratio = med(r[1] / r[4] for r in rows)
    budget = budgets[command]
    ok = ok and ratio <= budget
    started = command in with_startup
    print(f"{command:14} median {wall:8.1f} ms wall, {cpu:8.1f} ms CPU (zu alone), peak RSS {rss / 1024:.1f} MB")
    print(f"{'floor':14} median {f_wall:8.1f} ms wall, {f_cpu:8.1f} ms CPU" + (" (with the start-up)" if started else ""))
    print(f"{'ratio':14} {ratio:.2f} wall, {cpu_ratio:.2f} CPU, median of {rounds} paired rounds "
          f"(budget <= {budget} wall): {'within budget' if ratio <= budget else 'OVER BUDGET'}" +
          (f"; to the floor alone {med(r[0] / r[5] for r in rows):.2f} wall" if started else ""))
list_rss = max(r[2] for r in samples["zu list items"])
print(f"peak RSS       list items {list_rss / 1024:.1f} MB (budget <= {rss_budget / 1024:.0f} MB): "
      f"{'within budget' if list_rss <= rss_budget else 'OVER BUDGET'}")
PY

# The get floor on each processor alone. On a virtual machine one processor
# can be much slower than another (its host core shared with other work),
# and a round's ratio then depends on where the floor and the command's main
# thread ran; a wide gap here explains a wide spread of ratios.
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  for cpu in $(seq 0 $(($(nproc) - 1))); do
    taskset -c "$cpu" "$build/bench/items_floor" --benchmark_filter='^BM_GetItemFloor/' --benchmark_min_time=0.25 \
      --benchmark_format=json |
      python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print("floor (get) on processor '"$cpu"' alone: %.1f ms" % b["real_time"])'
  done
fi
