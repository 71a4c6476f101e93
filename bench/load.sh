#!/usr/bin/env bash
# Load measurement (not a test): wrk at 64 connections against /api/health and a 10 KiB
# static file, printing requests per second for each.
#   bench/load.sh [duration, default 10s]
# Builds build/korvane (as scripts/run does) unless KORVANE_BINARY names another binary, and runs it in a
# temporary working directory.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10s}
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/install-deps" >&2; exit 1; }
binary=${KORVANE_BINARY:-}
if [ -z "$binary" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target korvane >/dev/null
  binary=$(pwd)/build/korvane
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -INT "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/static/js" "$work/static/html"
head -c 10240 /dev/zero | tr '\0' 'x' >"$work/static/js/bench.js"
echo '<!doctype html><title>Korvane</title>' >"$work/static/html/index.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')

(
  cd "$work"
  # Only warnings: a line per request would measure the console, not the server.
  TOURNOI__SERVER__HOST=127.0.0.1 TOURNOI__SERVER__PORT=$port TOURNOI__LOGGING__LEVEL=warn \
    KORVANE_LOG="korvane=warn,http=warn,http_layers=warn" exec "$binary" >"$work/server.log" 2>&1
) &
server_pid=$!

ready=
for _ in $(seq 1 600); do
  if curl -fs "http://127.0.0.1:$port/api/health" >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.05
done
if [ -z "$ready" ]; then
  echo "the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))
for path in /api/health /js/bench.js; do
  rps=$(wrk -t"$threads" -c64 -d"$duration" "http://127.0.0.1:$port$path" | awk '/Requests\/sec/ {print $2}')
  printf '%-16s %12s requests/s\n' "$path" "$rps"
done
