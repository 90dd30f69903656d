#!/usr/bin/env bash
# LAN throughput against loopback: the server runs in a network namespace of its
# own with a private address on one end of a veth pair; wrk runs in a peer
# namespace on the other end against the LAN listener, and inside the server's
# namespace against 127.0.0.1. GET /health and an authenticated GET that passes
# the device gate with the token of a device the server paired through its
# pairing routes (and, apart, without the gate), measured in turns within each
# round; prints the medians and
# the LAN throughput as a share of loopback's (median of the per-round ratios).
# Needs root (ip netns). Never touches a real network.
# Usage: bench/lan/run.sh [build-dir] [runs] [seconds]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
secs="${3:-5}"
[[ $(id -u) == 0 ]] || { echo "bench/lan/run.sh needs root (ip netns)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/packages.d/api.txt)"; exit 1; }
cmake --build "$build" --target bench_lan_server >/dev/null
dir="$(mktemp -d)"
main="tvl-bench-main-$$"
peer="tvl-bench-peer-$$"
cleanup() {
  exec 3>&- 2>/dev/null || true
  ip netns del "$main" 2>/dev/null || true
  ip netns del "$peer" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$main"
ip netns add "$peer"
ip link add tvlbm type veth peer name tvlbp
ip link set tvlbm netns "$main"
ip link set tvlbp netns "$peer"
ip -n "$main" addr add 10.77.99.1/24 dev tvlbm
ip -n "$peer" addr add 10.77.99.2/24 dev tvlbp
for ns in "$main" "$peer"; do ip -n "$ns" link set lo up; done
ip -n "$main" link set tvlbm up
ip -n "$peer" link set tvlbp up

mkfifo "$dir/in"
ip netns exec "$main" "$build/bench/lan/bench_lan_server" <"$dir/in" >/dev/null 2>"$dir/err" &
exec 3>"$dir/in"
# The server starts a PostgreSQL cluster of its own first.
for _ in $(seq 1 1200); do grep -q '^lan ' "$dir/err" 2>/dev/null && break; sleep 0.05; done
port="$(awk '/^port /{v=$2} END{print v}' "$dir/err")"
token="$(awk '/^token /{v=$2} END{print v}' "$dir/err")"
device="$(awk '/^device /{v=$2} END{print v}' "$dir/err")"
lan="$(awk '/^lan /{v=$2} END{print v}' "$dir/err")"
[[ -n "$lan" && "$lan" != none ]] || { echo "no LAN listener opened"; cat "$dir/err"; exit 1; }
[[ -n "$device" ]] || { echo "no device paired"; cat "$dir/err"; exit 1; }

once() {  # once <name> <namespace> <url> [header...]: appends "rps p50 p99" (ms) to $dir/<name>
  local name="$1" ns="$2" url="$3" out
  shift 3
  out="$(ip netns exec "$ns" wrk -t2 -c64 -d"${secs}s" --latency "$@" "$url")"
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
  once health_lo "$main" "http://127.0.0.1:$port/health"
  once health_lan "$peer" "http://$lan:$port/health"
  once auth_lo "$main" "http://127.0.0.1:$port/api/v1/bench/me" -H "Authorization: Bearer $token"
  once auth_lan_nogate "$peer" "http://$lan:$port/api/v1/bench/me" -H "Authorization: Bearer $token" -H "X-Bench-No-Gate: 1"
  once auth_lan "$peer" "http://$lan:$port/api/v1/bench/me" -H "Authorization: Bearer $token" -H "X-Device-Token: $device"
done
python3 - "$dir" <<'PY'
import statistics, sys
d = sys.argv[1]
rows = {n: [list(map(float, l.split())) for l in open(f"{d}/{n}")] for n in ["health_lo", "health_lan", "auth_lo", "auth_lan_nogate", "auth_lan"]}
names = {"health_lo": "GET /health, loopback", "health_lan": "GET /health, LAN", "auth_lo": "authenticated GET, loopback",
         "auth_lan_nogate": "authenticated GET, LAN, no device gate",
         "auth_lan": "authenticated GET, LAN + device gate"}
for n, r in rows.items():
    med = [statistics.median(c) for c in zip(*r)]
    print(f"{names[n]:<38} {med[0]:>10.0f} req/s   p50 {med[1]:6.2f} ms   p99 {med[2]:6.2f} ms")
for what, lan in [("health", "health_lan"), ("auth", "auth_lan_nogate"), ("auth", "auth_lan")]:
    ratios = [a[0] / b[0] for a, b in zip(rows[lan], rows[f"{what}_lo"])]
    print(f"{lan}: LAN at {100 * statistics.median(ratios):5.1f}% of loopback "
          f"(rounds: {', '.join(f'{100 * x:.1f}%' for x in ratios)})")
PY
