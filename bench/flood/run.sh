#!/usr/bin/env bash
# Runs the log-in flood benchmark a number of times and prints each round's
# figures and their medians. With BASELINE=<path of another bench_login_flood>
# (say, built from an older commit) that one runs in alternate rounds too, for a
# before/after under the same load from elsewhere on the machine.
# Usage: bench/flood/run.sh [build-dir] [rounds] [seconds] [attempts per second per address]
set -euo pipefail
build="${1:-build}"
rounds="${2:-3}"
secs="${3:-60}"
rate="${4:-45}"
cmake --build "$build" --target bench_login_flood >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for i in $(seq 1 "$rounds"); do
  if [[ -n "${BASELINE:-}" ]]; then
    "$BASELINE" "$secs" "$rate" | grep '^result' | tee -a "$out/before"
  fi
  "$build/bench/flood/bench_login_flood" "$secs" "$rate" | grep '^result' | tee -a "$out/after"
done
python3 - "$out" <<'PY'
import os, re, statistics, sys
d = sys.argv[1]
keys = ["rooms_p50", "rooms_p99", "rooms_max", "rooms_failed", "login_ok", "login_total", "login_p50", "drain_s",
        "attack_timeouts"]
for name in ("before", "after"):
    path = os.path.join(d, name)
    if not os.path.exists(path):
        continue
    rows = [dict(re.findall(r"(\w+)=([-0-9.]+)", l)) for l in open(path)]
    med = {k: statistics.median(float(r[k]) for r in rows) for k in keys}
    label = name if os.path.exists(os.path.join(d, "before")) else "median"
    print(f"{label:>7}: GET /rooms p50 {med['rooms_p50']:.1f} ms, p99 {med['rooms_p99']:.1f} ms, "
          f"max {med['rooms_max']:.0f} ms, failed {med['rooms_failed']:.0f}; correct log-ins "
          f"{med['login_ok']:.0f}/{med['login_total']:.0f} (p50 {med['login_p50']:.0f} ms); "
          f"drain {med['drain_s']:.1f} s (-1: over a minute); attacker time-outs {med['attack_timeouts']:.0f}")
PY
