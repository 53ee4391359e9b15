#!/usr/bin/env bash
# `zu create document` and `zu get document` with a file of 256 MiB against
# zu-service on loopback, beside the in-process floor (bench/documents_floor.cpp:
# AES-256-GCM and SHA-256 over the same bytes). Reports for each command its
# wall time, its own CPU time, the time it waited for the service (wall minus
# its CPU: the service's read or write and the loopback transfer) and its peak
# RSS. Budgets: wall <= 2 x floor + the service's share; peak RSS <= 1.25 x
# the file size + 32 MiB. A second ratio adds to the floor the first touch of
# as many fresh bytes (BM_FreshMemory), which a process that must hold the
# whole file pays once and which on some virtual machines costs more than the
# cryptography itself.
# Usage: bench/documents.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=256

cmake --build "$build" -j2 --target zu zu-service documents_floor >/dev/null
. "$root/bench/service.sh"
"$svc" create-vault --db "$work/bench.db" --email bench@example.com --name Private --type P >/dev/null
head -c $((size_mib << 20)) /dev/urandom >"$work/file.bin"
stored=$(printf '%s\n%s\n' "$password" "$secret" | "$svc" add-document --db "$work/bench.db" \
  --email bench@example.com --vault Private --file "$work/file.bin" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["items"][0])')

export HOME=$work/home TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
token=$("$zu" signin "http://$addr" bench@example.com "$secret" "$password" --output=raw)

# The bytes come back unchanged before anything is timed; an upload is only
# timed where this build has `create document`.
"$zu" get document "$stored" --session="$token" | cmp - "$work/file.bin"
upload=0
if created=$("$zu" create document "$work/file.bin" --title=check --session="$token" 2>/dev/null); then
  uuid=$(printf '%s' "$created" | python3 -c 'import json,sys; print(json.load(sys.stdin)["uuid"])')
  "$zu" get document "$uuid" --session="$token" | cmp - "$work/file.bin"
  upload=1
fi

python3 - "$zu" "$token" "$stored" "$work/file.bin" "$build/bench/documents_floor" "$size_mib" "$upload" <<'PY'
import json, os, statistics, subprocess, sys, time
zu, token, stored, path, floor_bin, size_mib, upload = sys.argv[1:8]
size_mib, upload = int(size_mib), upload == "1"
rounds, warmup = 5, 1
commands = {"zu get document": ([zu, "get", "document", stored, f"--session={token}"], "BM_DownloadFloor")}
if upload:
    commands["zu create document"] = ([zu, "create", "document", path, f"--session={token}"], "BM_UploadFloor")
rss_budget_kb = int((1.25 * size_mib + 32) * 1024)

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
    out = subprocess.run([floor_bin, f"--benchmark_filter=^{name}", "--benchmark_min_time=0.5",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    # CPU time, like the command's own figure: under load a floor's wall time
    # also counts the time it waited for a processor.
    return b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]

for _ in range(warmup):
    for argv, _ in commands.values():
        run(argv)
samples = {c: [] for c in commands}
for _ in range(rounds):
    for command, (argv, floor_name) in commands.items():
        wall, cpu, rss = run(argv)
        samples[command].append((wall, cpu, rss, floor(floor_name), floor("BM_FreshMemory")))

med = statistics.median
if not upload:
    print("zu create document is not in this build: only the download is measured")
for command, rows in samples.items():
    wall, cpu, rss = med(r[0] for r in rows), med(r[1] for r in rows), max(r[2] for r in rows)
    f_wall = med(r[3] for r in rows)
    waited = med(r[0] - r[1] for r in rows)
    # wall <= 2 x floor + the service's share (wall - CPU), that is CPU <= 2 x floor.
    ratio = med(r[1] / r[3] for r in rows)
    ok_wall = ratio <= 2
    fresh = med(r[4] for r in rows)
    ratio_fresh = med(r[1] / (r[3] + r[4]) for r in rows)
    print(f"{command:19} median {wall:7.0f} ms wall, {cpu:7.0f} ms CPU of zu, {waited:7.0f} ms waiting for the "
          f"service; peak RSS {rss / 1024:.0f} MiB")
    print(f"{'floor':19} median {f_wall:7.0f} ms CPU (AES-256-GCM + SHA-256 over {size_mib} MiB, in process)")
    print(f"{'ratio':19} {ratio:.2f} (wall less the service's share, that is zu's CPU, to the floor's CPU; median of {rounds} paired "
          f"rounds; budget <= 2): {'within budget' if ok_wall else 'OVER BUDGET'}")
    print(f"{'fresh memory':19} median {fresh:7.0f} ms CPU (first touch of {size_mib} MiB newly mapped, in process)")
    print(f"{'ratio with memory':19} {ratio_fresh:.2f} (the same, to floor + fresh memory; budget <= 2): "
          f"{'within budget' if ratio_fresh <= 2 else 'OVER BUDGET'}")
    print(f"{'peak RSS':19} {rss / 1024:.0f} MiB (budget <= {rss_budget_kb / 1024:.0f} MiB): "
          f"{'within budget' if rss <= rss_budget_kb else 'OVER BUDGET'}")
PY
