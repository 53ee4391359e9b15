#!/usr/bin/env bash
# Latency of one Tab: the generated bash completion answering a command word,
# a flag list and the account shorthands (which read and check ~/.zu/config),
# against a floor that does the same but what is its own work: a bash that
# runs one trivial awk. No budget is set; a Tab should stay well under the
# 100 ms at which a delay shows.
# Usage: bench/completion.sh [build directory, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

cmake --build "$build" -j2 --target docs >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/.zu"
# A configuration of 20 accounts, as a busy user's might be.
python3 - "$work/.zu/config" <<'PY'
import json, sys
accounts = [{"shorthand": f"team{i}", "url": f"https://team{i}.quillon.com", "email": f"u{i}@example.com",
             "accountKey": "A3-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX-XXXXX", "userUUID": "x" * 26} for i in range(20)]
json.dump({"latest_signin": "team0", "accounts": accounts}, open(sys.argv[1], "w"), indent="\t")
PY
script=$build/docs/completion/zu.bash
tab() { printf "source %q; COMP_LINE=%q; COMP_POINT=\${#COMP_LINE}; _zu" "$script" "$1"; }

HOME=$work hyperfine -N --style basic --warmup 5 --runs 100 --export-json "$work/completion.json" \
  -n "floor" "bash --norc --noprofile -c \"awk 'BEGIN { print 1 }' >/dev/null\"" \
  -n "zu get it" "bash --norc --noprofile -c '$(tab "zu get it")'" \
  -n "zu get item --" "bash --norc --noprofile -c '$(tab "zu get item --")'" \
  -n "zu signin " "bash --norc --noprofile -c '$(tab "zu signin ")'"

python3 - "$work/completion.json" <<'PY'
import json, sys
results = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
floor = results.pop("floor")
print(f"{'floor':16} median {floor * 1000:7.2f} ms")
for name, median in results.items():
    print(f"{name:16} median {median * 1000:7.2f} ms  ratio {median / floor:.2f}")
PY
