#!/usr/bin/env bash
# Installs the web client's packages from the lockfile when node_modules is
# missing or was installed from another lockfile. Never downloads a browser.
set -euo pipefail
cd "$(dirname "$0")/.."
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
stamp=node_modules/.tovrel-lock-sha256
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then exit 0; fi
log="$(mktemp)"
if ! PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >"$log" 2>&1; then
  echo "web: npm ci failed:"
  tail -n 40 "$log"
  rm -f "$log"
  exit 1
fi
rm -f "$log"
printf '%s\n' "$want" >"$stamp"
