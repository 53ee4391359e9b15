#!/usr/bin/env bash
# `zu list vaults`, `zu get vault <name>` and `zu add <user> <vault>` on an
# account with 20 vaults and 200 users, against zu-service on loopback, beside
# their in-process floors (bench/admin_floor.cpp: the keyset and vault-key
# unwraps, and for add the one wrap). Budget: wall time <= 2 x (floor + the
# start-up of a hello world linked with zu's libraries) each: a few
# milliseconds of key work are less than what any process pays to start.
# Usage: bench/admin.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
budget=2
users=200
vault="Bench 13"

cmake --build "$build" -j2 --target zu zu-service admin_floor zu_hello >/dev/null
. "$root/bench/service.sh"
"$svc" seed-bench --db "$work/bench.db" --email bench@example.com --vaults 20 --items 1 >/dev/null
for i in $(seq -w 2 "$users"); do
  echo "member password $i" | "$svc" create-user --db "$work/bench.db" --email "member$i@example.com" \
    --account-of bench@example.com --first-name Member --last-name "$i" --iterations 100 >/dev/null
done
echo "seeded 20 vaults and $users users"

export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
token=$("$zu" signin "http://$addr" bench@example.com "$secret" "$password" --output=raw)

# The outputs are what they should be before anything is timed.
"$zu" list vaults --session="$token" >"$work/vaults.json"
"$zu" get vault "$vault" --session="$token" >"$work/vault.json"
python3 - "$work/vaults.json" "$work/vault.json" "$vault" <<'PY'
import json, sys
vaults = json.load(open(sys.argv[1]))
assert len(vaults) == 20, f"list vaults printed {len(vaults)} vaults"
assert json.load(open(sys.argv[2]))["name"] == sys.argv[3], "get vault printed the wrong vault"
PY

# Paired rounds, as bench/items.sh: each command moments before its floor.
# Every add gives another user access, so each round has a user of its own.
python3 - "$zu" "$token" "$vault" "$build/bench/admin_floor" "$budget" "$build/bench/zu_hello" <<'PY'
import json, os, statistics, subprocess, sys, time
zu, token, vault, floor_bin, budget, hello = sys.argv[1:7]
budget = float(budget)
rounds, warmup = 12, 2
members = iter(f"member{i:03d}@example.com" for i in range(2, 201))
commands = {
    "zu list vaults": lambda: [zu, "list", "vaults", f"--session={token}"],
    "zu get vault": lambda: [zu, "get", "vault", vault, f"--session={token}"],
    "zu add": lambda: [zu, "add", next(members), vault, f"--session={token}"],
}
floors = {"zu list vaults": "BM_ListVaultsFloor", "zu get vault": "BM_GetVaultFloor", "zu add": "BM_AddVaultAccessFloor"}

def run(argv):
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        err = p.stderr.read().decode()
    if status != 0:
        sys.exit(f"{' '.join(argv[:4])} failed: {err}")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000

def floor(name):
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
        run(argv())
samples = {c: [] for c in commands}
for _ in range(rounds):
    for command, argv in commands.items():
        wall, cpu = run(argv())
        f_wall, f_cpu = floor(floors[command])
        s_wall, s_cpu = startup()
        samples[command].append((wall, cpu, f_wall, f_cpu, s_wall, s_cpu))

med = statistics.median
for command, rows in samples.items():
    wall, cpu = med(r[0] for r in rows), med(r[1] for r in rows)
    f_wall, f_cpu = med(r[2] for r in rows), med(r[3] for r in rows)
    s_wall, s_cpu = med(r[4] for r in rows), med(r[5] for r in rows)
    bare = med(r[0] / r[2] for r in rows)
    ratio = med(r[0] / (r[2] + r[4]) for r in rows)
    cpu_ratio = med(r[1] / (r[3] + r[5]) for r in rows)
    print(f"{command:14} median {wall:8.1f} ms wall, {cpu:8.1f} ms CPU (zu alone)")
    print(f"{'floor':14} median {f_wall:8.1f} ms wall, {f_cpu:8.1f} ms CPU, + start-up {s_wall:.1f} ms wall, "
          f"{s_cpu:.1f} ms CPU")
    print(f"{'ratio':14} {ratio:.2f} wall, {cpu_ratio:.2f} CPU, median of {rounds} paired rounds "
          f"(budget <= {budget} wall): {'within budget' if ratio <= budget else 'OVER BUDGET'}; "
          f"to the floor alone {bare:.2f} wall")
PY
