# Sourced by the benchmark scripts once $build holds their built targets: starts
# zu-service on a free loopback port with a fresh database in a temporary folder
# (stopped and removed at exit) and creates the benchmark account.
# Sets zu, svc, work, pid, addr, password and secret.
zu=$build/zu
svc=$build/zu-service
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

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
