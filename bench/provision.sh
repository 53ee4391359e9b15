#!/usr/bin/env bash
# `zu create user`, `zu confirm user` and `zu list events` against zu-service on
# loopback, beside their in-process floors (bench/provision_floor.cpp), in
# paired rounds. create user: RSA key generation, the 100,000-iteration
# verifier and the wraps; budget <= 1.5 x floor. confirm user: the keyset
# unwraps and the hand-over's RSA-OAEP and AES-GCM work; budget <= 1.5 x floor.
# list events: one page of 100 out of a log of 10,000 events; budget <= 2 x
# floor. confirm user and list events do too little key work for process
# start-up to vanish beside it, so their floors also carry the start-up of a
# hello world linked with zu's libraries (bench/startup), which any run pays;
# the figures without it are printed as well.
# Usage: bench/provision.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

cmake --build "$build" -j2 --target zu zu-service provision_floor zu_hello >/dev/null
. "$root/bench/service.sh"
# 20 x 500 items: 10,000 item events and 20 vault events in the log.
"$svc" seed-bench --db "$work/bench.db" --email bench@example.com --vaults 20 --items 500 >/dev/null

export HOME=$work/home TMPDIR=$work/tmp ZU_ENABLE_BETA=true
mkdir -p "$HOME" "$TMPDIR"
token=$("$zu" signin "http://$addr" bench@example.com "$secret" "$password" --output=raw)

python3 - "$zu" "$svc" "$work/bench.db" "$token" "$build/bench/provision_floor" "$build/bench/zu_hello" <<'PY'
import json, os, statistics, subprocess, sys, time
zu, svc, db, token, floor_bin, hello = sys.argv[1:7]
rounds, warmup = 10, 2
session = f"--session={token}"

def run(argv, stdin=None, check=True):
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else None, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        out, err = p.communicate(stdin.encode() if stdin else None)
        wall = time.perf_counter() - start
    if check and p.returncode != 0:
        sys.exit(f"{' '.join(argv[:3])} failed: {err.decode()}")
    return wall * 1000, out.decode()

def floor(name):
    out = subprocess.run([floor_bin, f"--benchmark_filter=^{name}", "--benchmark_min_time=0.3",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]

def startup():
    return statistics.median(run([hello])[0] for _ in range(5))

counter = [0]
def new_user():
    counter[0] += 1
    email = f"member{counter[0]}@example.com"
    return email, [zu, "create", "user", email, "Member", f"Number{counter[0]}", session]

def ready_user():
    # A provisioned user who has set up their own account (state "4").
    email, argv = new_user()
    run(argv)
    run([svc, "setup-provisioned-user", "--db", db, "--email", email, "--iterations", "1000"], stdin="pw\n")
    return email

# The outputs are what they should be before anything is timed.
_, page = run([zu, "list", "events", "0", "older", session])
assert len(json.loads(page)) == 100, "list events printed no full page"
email = ready_user()
run([zu, "confirm", "user", email, session])

samples = {"zu create user": [], "zu confirm user": [], "zu list events": []}
for i in range(warmup + rounds):
    _, argv = new_user()
    create, _ = run(argv)
    f_create = floor("BM_CreateUserFloor")
    email = ready_user()
    confirm, _ = run([zu, "confirm", "user", email, session])
    f_confirm = floor("BM_ConfirmUserFloor")
    events, _ = run([zu, "list", "events", "5000", "older", session])
    f_events = floor("BM_ListEventsFloor")
    start = startup()
    if i < warmup:
        continue
    samples["zu create user"].append((create, f_create, 0.0))
    samples["zu confirm user"].append((confirm, f_confirm, start))
    samples["zu list events"].append((events, f_events, start))

budgets = {"zu create user": 1.5, "zu confirm user": 1.5, "zu list events": 2.0}
med = statistics.median
for command, rows in samples.items():
    wall = med(r[0] for r in rows)
    f = med(r[1] for r in rows)
    s = med(r[2] for r in rows)
    ratio = med(r[0] / (r[1] + r[2]) for r in rows)
    bare = med(r[0] / r[1] for r in rows)
    budget = budgets[command]
    print(f"{command:16} median {wall:8.1f} ms wall")
    print(f"{'floor':16} median {f:8.1f} ms in process" + (f" + {s:.1f} ms start-up" if s else ""))
    print(f"{'ratio':16} {ratio:.2f}, median of {rounds} paired rounds (budget <= {budget}): "
          f"{'within budget' if ratio <= budget else 'OVER BUDGET'}" +
          (f"; without the start-up {bare:.2f}" if s else ""))
PY
