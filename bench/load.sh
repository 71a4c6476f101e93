#!/usr/bin/env bash
# Load measurement (not a test): korvane beside nginx on the same machine, then the tournament
# endpoints under load.
#   bench/load.sh [duration of each run, default 5s] [rounds, default 3]
#
# 1. `GET /api/health` and a 10 KiB static file, served by korvane and by nginx (Debian's, run
#    with a configuration of our own in a temporary folder), each with LOAD_WORKERS worker
#    threads/processes (default 2), driven by wrk (2 threads, 64 keep-alive connections). Twice:
#    with logging (korvane's default, nginx's access log) and silent (KORVANE_LOG= , no access
#    log). Rounds alternate korvane and nginx; each rate is the median of the rounds, each ratio
#    the median of the rounds' ratios.
# 2. A 64-team tournament after 5 rounds (the 6th running), korvane with default logging: the
#    standings read and score entries/corrections, 16 connections each, req/s and p50/p99.
#
# Builds build/korvane (as scripts/run does) unless KORVANE_BINARY names another binary. nginx
# is installed on demand (nginx-light) when running as root.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
duration=${1:-5s}
rounds=${2:-3}
workers=${LOAD_WORKERS:-2}
connections=64
tournament_connections=16

command -v wrk >/dev/null || { echo "wrk is missing: run scripts/install-deps" >&2; exit 1; }
nginx_bin=$(command -v nginx || true)
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "nginx is missing: run this as root, or apt-get install nginx-light" >&2
    exit 1
  fi
  # The package would start its own service: forbid it while installing (we run ours).
  guard=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    guard=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null ||
    { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends nginx-light >/dev/null; }
  [ -n "$guard" ] && rm -f /usr/sbin/policy-rc.d
  nginx_bin=/usr/sbin/nginx
fi

binary=${KORVANE_BINARY:-}
if [ -z "$binary" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target korvane >/dev/null
  binary=$(pwd)/build/korvane
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_ready() {  # url log
  for _ in $(seq 1 600); do
    curl -fs "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "the server did not start:" >&2
  cat "$2" >&2
  exit 1
}

# Both servers read the same tree; nginx's workers may run as another user.
mkdir -p "$work/static/js" "$work/static/html"
head -c 10240 /dev/zero | tr '\0' 'x' >"$work/static/js/bench.js"
echo '<!doctype html><title>Korvane</title>' >"$work/static/html/index.html"
chmod -R a+rX "$work"

# start_korvane NAME LOG_FILTER|- : runs korvane in $work/NAME (its own database and logs),
# serving $work/static, on port $port. "-" keeps the default logging.
start_korvane() {
  local dir=$work/$1
  mkdir -p "$dir"
  ln -s "$work/static" "$dir/static"
  port=$(free_port)
  (
    cd "$dir"
    export TOURNOI__SERVER__HOST=127.0.0.1 TOURNOI__SERVER__PORT=$port
    export KORVANE_WORKER_THREADS=$workers
    if [ "$2" != "-" ]; then export KORVANE_LOG=$2; fi
    exec "$binary" >"$dir/console.log" 2>&1
  ) &
  pids+=($!)
  wait_ready "http://127.0.0.1:$port/api/health" "$dir/console.log"
}

# start_nginx NAME on|off : nginx with its access log on or off, on port $port.
start_nginx() {
  local dir=$work/$1 access
  mkdir -p "$dir"
  port=$(free_port)
  access="access_log $dir/access.log;"
  [ "$2" = off ] && access="access_log off;"
  cat >"$dir/nginx.conf" <<EOF
worker_processes $workers;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  types { application/javascript js; text/html html; }
  default_type application/octet-stream;
  $access
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/static/html;
    location /js/ { root $work/static; }
    location = /api/health {
      default_type application/json;
      return 200 '{"status":"ok","version":"0.6.0"}';
    }
  }
}
EOF
  "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" >"$dir/console.log" 2>&1 &
  pids+=($!)
  wait_ready "http://127.0.0.1:$port/api/health" "$dir/error.log"
}

wrk_threads=$(($(nproc) < 2 ? 1 : 2))

# rate URL: requests per second of one wrk run.
rate() {
  local out
  out=$(wrk -t"$wrk_threads" -c"$connections" -d"$duration" "$1")
  if grep -q 'Non-2xx' <<<"$out"; then echo "unexpected answers from $1:" >&2; echo "$out" >&2; fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

median() { sort -g | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "korvane $(basename "$binary") vs $("$nginx_bin" -v 2>&1 | sed 's/.*: //'), $workers workers each;" \
  "wrk $wrk_threads threads x $connections connections, $duration per run, $rounds rounds"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-22s %-8s %14s %14s %7s\n' request logging "korvane req/s" "nginx req/s" ratio
for mode in default silent; do
  if [ "$mode" = default ]; then
    start_korvane korvane-$mode - && kport=$port
    start_nginx nginx-$mode on && nport=$port
  else
    start_korvane korvane-$mode "" && kport=$port
    start_nginx nginx-$mode off && nport=$port
  fi
  for request in "GET /api/health|/api/health" "GET 10 KiB file|/js/bench.js"; do
    label=${request%%|*}
    path=${request##*|}
    k=() n=() r=()
    for ((i = 0; i < rounds; i++)); do
      # Alternate who goes first, so that a drift in the machine's load favours neither.
      if ((i % 2 == 0)); then
        kr=$(rate "http://127.0.0.1:$kport$path")
        nr=$(rate "http://127.0.0.1:$nport$path")
      else
        nr=$(rate "http://127.0.0.1:$nport$path")
        kr=$(rate "http://127.0.0.1:$kport$path")
      fi
      k+=("$kr") n+=("$nr")
      r+=("$(awk -v a="$kr" -v b="$nr" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')")
    done
    printf '%-22s %-8s %14.0f %14.0f %6.2fx\n' "$label" "$mode" \
      "$(printf '%s\n' "${k[@]}" | median)" "$(printf '%s\n' "${n[@]}" | median)" \
      "$(printf '%s\n' "${r[@]}" | median)"
  done
  # Stop this mode's pair before the next one starts.
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
done

# The tournament endpoints, korvane alone with its default logging.
start_korvane korvane-tournoi - && kport=$port
prepared=$(python3 bench/load/prepare.py "$kport")
tournoi=$(head -1 <<<"$prepared")
# Every match of the running round but one: the round never closes under the load.
matches=$(tail -n +2 <<<"$prepared" | head -n -1 | paste -sd,)

# latency_run LABEL wrk-args...: req/s, p50, p99 from wrk's latency distribution.
latency_run() {
  local label=$1 out
  shift
  out=$(wrk -t"$wrk_threads" -c"$tournament_connections" -d"$duration" --latency "$@")
  if grep -q 'Non-2xx' <<<"$out"; then echo "unexpected answers:" >&2; echo "$out" >&2; fi
  printf '%-34s %10.0f %10s %10s\n' "$label" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

printf '\n%-34s %10s %10s %10s\n' "tournament (64 teams, round 6)" "req/s" p50 p99
latency_run "GET standings ($tournament_connections conn.)" \
  "http://127.0.0.1:$kport/api/tournois/$tournoi/classement"
latency_run "PUT score ($tournament_connections conn.)" -s "$here/bench/load/scores.lua" \
  "http://127.0.0.1:$kport" -- "$matches"
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
