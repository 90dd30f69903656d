#!/usr/bin/env bash
# Load test of the API server core with wrk: 64 connections on loopback against
# GET /health, an authenticated GET through the whole pipeline (its handler run
# inline, and run on the handler pool as a database handler is), our HTTP layer
# alone, and a bare Beast handler returning the same bytes. They are measured in
# turns within each round, so that load from elsewhere on the machine falls on
# all of them alike;
# prints the median of the rounds and the pipeline's throughput as a share of the
# bare handler's (the median of the per-round ratios).
# Usage: bench/api/run.sh [build-dir] [runs] [seconds]
# With BASELINE=<path of another bench_api_server> (say, built from an older
# commit) that server is measured in the same rounds too, for a before/after.
# The authenticated GET is also measured without the token guard's check of
# signed-out users, and the ratio of the two printed.
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
secs="${3:-5}"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/packages.d/api.txt)"; exit 1; }
cmake --build "$build" --target bench_api_server bench_api_bare >/dev/null
dir="$(mktemp -d)"
trap 'exec 3>&- 4>&- 5>&- 6>&- 7>&- 2>/dev/null; rm -rf "$dir"' EXIT

start() {  # start <binary path> <fd>: runs it with stdin from a fifo; its stderr names the port
  mkfifo "$dir/$2.in"
  "$1" <"$dir/$2.in" >/dev/null 2>"$dir/$2.err" &
  eval "exec $2>\"$dir/$2.in\""
  for _ in $(seq 1 100); do grep -q '^port' "$dir/$2.err" 2>/dev/null && break; sleep 0.05; done
}
start "$build/bench/api/bench_api_server" 3
start "$build/bench/api/bench_api_bare" 4
BENCH_HTTP_ONLY=1 start "$build/bench/api/bench_api_server" 6
BENCH_NO_REVOCATIONS=1 start "$build/bench/api/bench_api_server" 7
port_http="$(awk '/^port/{print $2}' "$dir/6.err")"
port_norev="$(awk '/^port/{print $2}' "$dir/7.err")"
token_norev="$(awk '/^token/{print $2}' "$dir/7.err")"
port_api="$(awk '/^port/{print $2}' "$dir/3.err")"
token="$(awk '/^token/{print $2}' "$dir/3.err")"
port_bare="$(awk '/^port/{print $2}' "$dir/4.err")"
if [[ -n "${BASELINE:-}" ]]; then
  start "$BASELINE" 5
  port_old="$(awk '/^port/{print $2}' "$dir/5.err")"
  token_old="$(awk '/^token/{print $2}' "$dir/5.err")"
fi

once() {  # once <name> <url> [header]: one wrk run; appends "rps p50 p99" (ms) to $dir/<name>
  local name="$1" url="$2" hdr="${3:-}" out
  if [[ -n "$hdr" ]]; then out="$(wrk -t2 -c64 -d"${secs}s" --latency -H "$hdr" "$url")"
  else out="$(wrk -t2 -c64 -d"${secs}s" --latency "$url")"; fi
  grep -q "Non-2xx" <<<"$out" && { echo "$name: non-2xx answers"; echo "$out"; exit 1; }
  python3 - "$out" >>"$dir/$name" <<'PY'
import re, sys
out = sys.argv[1]
def ms(v):
    m = re.match(r"([0-9.]+)(us|ms|s)$", v.strip())
    return float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
rps = re.search(r"Requests/sec:\s+([0-9.]+)", out).group(1)
p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1)
p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1)
print(rps, ms(p50), ms(p99))
PY
}
for _ in $(seq 1 "$runs"); do
  once bare "http://127.0.0.1:$port_bare/health"
  once http "http://127.0.0.1:$port_http/health"
  once health "http://127.0.0.1:$port_api/health"
  once auth "http://127.0.0.1:$port_api/api/v1/bench/me" "Authorization: Bearer $token"
  once auth_norev "http://127.0.0.1:$port_norev/api/v1/bench/me" "Authorization: Bearer $token_norev"
  once auth_pool "http://127.0.0.1:$port_api/api/v1/bench/me-pool" "Authorization: Bearer $token"
  if [[ -n "${BASELINE:-}" ]]; then
    once old_health "http://127.0.0.1:$port_old/health"
    once old_auth "http://127.0.0.1:$port_old/api/v1/bench/me" "Authorization: Bearer $token_old"
  fi
done
python3 - "$dir" <<'PY'
import statistics, sys
d = sys.argv[1]
import os
names = {"bare": "bare Beast handler", "http": "HTTP layer, no pipeline", "health": "GET /health (pipeline)", "auth": "authenticated GET",
         "auth_norev": "authenticated GET, no sign-out check",
         "auth_pool": "authenticated GET, pool",
         "old_health": "baseline GET /health", "old_auth": "baseline authenticated GET"}
rows = {n: [list(map(float, l.split())) for l in open(f"{d}/{n}")] for n in names if os.path.exists(f"{d}/{n}")}
for n, r in rows.items():
    med = [statistics.median(c) for c in zip(*r)]
    line = f"{names[n]:<28} {med[0]:>10.0f} req/s   p50 {med[1]:6.2f} ms   p99 {med[2]:6.2f} ms"
    if n != "bare":
        ratios = [a[0] / b[0] for a, b in zip(r, rows["bare"])]
        line += f"   {100 * statistics.median(ratios):5.1f}% of bare"
    print(line)
if "auth_norev" in rows:
    ratios = [a[0] / b[0] for a, b in zip(rows["auth"], rows["auth_norev"])]
    print(f"sign-out check: authenticated GET at {100 * statistics.median(ratios):5.1f}% of its throughput without it "
          f"(rounds: {', '.join(f'{100 * r:.1f}%' for r in ratios)})")
PY
