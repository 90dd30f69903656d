#!/usr/bin/env bash
# Load test of the API server core with wrk: 64 connections on loopback against
# GET /health, an authenticated GET through the whole pipeline, and a bare Beast
# handler returning the same bytes. Prints the median of several runs.
# Usage: bench/api/run.sh [build-dir] [runs] [seconds]
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
secs="${3:-5}"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/packages.d/api.txt)"; exit 1; }
cmake --build "$build" --target bench_api_server bench_api_bare >/dev/null
dir="$(mktemp -d)"
trap 'exec 3>&- 4>&- 2>/dev/null; rm -rf "$dir"' EXIT

start() {  # start <binary> <fd>: runs it with stdin from a fifo; its stderr names the port
  mkfifo "$dir/$2.in"
  "$build/bench/api/$1" <"$dir/$2.in" >/dev/null 2>"$dir/$2.err" &
  eval "exec $2>\"$dir/$2.in\""
  for _ in $(seq 1 100); do grep -q '^port' "$dir/$2.err" 2>/dev/null && break; sleep 0.05; done
}
start bench_api_server 3
start bench_api_bare 4
port_api="$(awk '/^port/{print $2}' "$dir/3.err")"
token="$(awk '/^token/{print $2}' "$dir/3.err")"
port_bare="$(awk '/^port/{print $2}' "$dir/4.err")"

measure() {  # measure <name> <url> [header]
  local name="$1" url="$2" hdr="${3:-}"
  local rps=() p50=() p99=()
  for _ in $(seq 1 "$runs"); do
    local out
    if [[ -n "$hdr" ]]; then out="$(wrk -t2 -c64 -d"${secs}s" --latency -H "$hdr" "$url")"
    else out="$(wrk -t2 -c64 -d"${secs}s" --latency "$url")"; fi
    grep -q "Non-2xx" <<<"$out" && { echo "$name: non-2xx answers"; echo "$out"; exit 1; }
    rps+=("$(awk '/Requests\/sec/{print $2}' <<<"$out")")
    p50+=("$(awk '$1=="50%"{print $2}' <<<"$out")")
    p99+=("$(awk '$1=="99%"{print $2}' <<<"$out")")
  done
  med() { printf '%s\n' "$@" | python3 -c 'import sys,re
def ms(v):
  m=re.match(r"([0-9.]+)(us|ms|s)$",v.strip()); 
  return float(v) if not m else float(m.group(1))*{"us":0.001,"ms":1,"s":1000}[m.group(2)]
vals=sorted(ms(l) for l in sys.stdin if l.strip()); print(round(vals[len(vals)//2],3))'; }
  printf '%-28s %10s req/s   p50 %6s ms   p99 %6s ms\n' "$name" "$(med "${rps[@]}")" "$(med "${p50[@]}")" "$(med "${p99[@]}")"
}
measure "bare Beast handler" "http://127.0.0.1:$port_bare/health"
measure "GET /health (pipeline)" "http://127.0.0.1:$port_api/health"
measure "authenticated GET" "http://127.0.0.1:$port_api/api/v1/bench/me" "Authorization: Bearer $token"
