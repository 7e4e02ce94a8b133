#!/usr/bin/env bash
# HTTP load test: nginx serving a small static file against a target HTTP server, both on
# loopback, each driven by wrk for the same time with the same connections. The time is cut
# into rounds that alternate between the two (-r, 5 by default; every other round the target
# first), so that on a shared machine both see the same other work; each side's rate is the
# mean of its rounds. Prints both request rates, their ratio (target / nginx), the median and
# range of the rounds' own ratios, wrk's error counts, the load average while they ran and
# the target's resident memory before and after its rounds. Run by hand (the test run leaves it
# out); needs nginx-light and wrk (scripts/setup) and a built tree.
#
#   bench/http_load.sh [-d seconds] [-r rounds] [-c connections] [-p path] [-b build-dir]
#                      [--miner | -- target command]
#
# Registered with ctest only when configured with -DZELK_LOAD_TESTS=ON (ctest -R http_load).
# The target command names its listen port as {port}; by default it is
#   <build>/bench/http_health_server -addr 127.0.0.1:{port}
# and the path is /health. The target must answer the path with status 200. --miner makes the
# target the real miner against the fake network (scripts/demo --port {port}); the memory is
# then that of the process listening on the target's port.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=10
rounds=5
connections=64
path=/health
build=build
miner=""
while [ $# -gt 0 ]; do
  case "$1" in
    -d) duration=$2; shift 2 ;;
    -r) rounds=$2; shift 2 ;;
    -c) connections=$2; shift 2 ;;
    -p) path=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    --miner) miner=1; shift ;;
    --) shift; break ;;
    *) echo "usage: $0 [-d seconds] [-r rounds] [-c connections] [-p path] [-b build-dir]" \
         "[--miner | -- command]" >&2
       exit 2 ;;
  esac
done
if [ -n "$miner" ]; then
  target=(env BUILD_DIR="$build" scripts/demo --port "{port}")
elif [ $# -gt 0 ]; then
  target=("$@")
else
  target=("$build/bench/http_health_server" -addr "127.0.0.1:{port}")
fi

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "http_load: $tool is not installed (scripts/setup)" >&2; exit 1; }
done
nginx_bin=$(command -v nginx)
threads=$(( $(nproc) < 4 ? $(nproc) : 4 ))

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

work=$(mktemp -d)
nginx_pid=""
target_pid=""
cleanup() {
  [ -n "$target_pid" ] && kill "$target_pid" 2>/dev/null && wait "$target_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# nginx started by root runs its workers as nobody, who must be able to read the file.
chmod 755 "$work"

wait_for() {  # url (up to 20 s: the miner target starts a fake network first)
  for _ in $(seq 1 400); do
    curl -fsS -m 1 -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "http_load: nothing answers $1" >&2
  return 1
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# The process that listens on a loopback port (the server itself when the target command is a
# wrapper that starts it).
listener_pid() {  # port
  ss -Hltnp "sport = :$1" | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2
}

# wrk's summary: requests per second and the error counts (0 when wrk prints none).
run_wrk() {  # url label seconds
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$3s" --latency "$1")
  echo "$out" >> "$work/wrk-$2.txt"
  local rps errors non2xx
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",",""); print $4+$6+$8+$10}' <<<"$out")
  non2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' <<<"$out")
  echo "${rps:-0} ${errors:-0} ${non2xx:-0}"
}

# nginx: a temporary prefix, one small static file, loopback only, one worker per processor
# (its usual production setting).
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/html"
printf '{"status":"ok"}\n' > "$work/nginx/html/health"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 1000000;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
    location / { try_files \$uri =404; }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_for "http://127.0.0.1:$nginx_port/health"

target_port=$(free_port)
cmd=()
for arg in "${target[@]}"; do cmd+=("${arg//\{port\}/$target_port}"); done
"${cmd[@]}" > "$work/target.log" 2>&1 &
target_pid=$!
wait_for "http://127.0.0.1:$target_port$path"

# One second of warm-up of each first, so that "before" holds the connections' threads and
# buffers and the comparison shows growth under load, not the first start of a connection.
wrk -t"$threads" -c"$connections" -d1s "http://127.0.0.1:$nginx_port/health" >/dev/null
wrk -t"$threads" -c"$connections" -d1s "http://127.0.0.1:$target_port$path" >/dev/null
server_pid=$(listener_pid "$target_port")
server_pid=${server_pid:-$target_pid}
rss_before=$(rss_kib "$server_pid")
load_before=$(cut -d' ' -f1 /proc/loadavg)
round=$(awk -v d="$duration" -v r="$rounds" 'BEGIN { s = d / r; printf "%d", (s < 1 ? 1 : s) }')
sum() { awk '{ for (i = 1; i <= NF; i++) t[i] += $i } END { printf "%s %d %d\n", t[1] / NR, t[2], t[3] }'; }
nginx_runs=()
target_runs=()
# Every other round the target first, so that neither always follows the other's load.
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) = 0 ]; then
    target_runs+=("$(run_wrk "http://127.0.0.1:$target_port$path" target "$round")")
  fi
  nginx_runs+=("$(run_wrk "http://127.0.0.1:$nginx_port/health" nginx "$round")")
  if [ $((r % 2)) = 1 ]; then
    target_runs+=("$(run_wrk "http://127.0.0.1:$target_port$path" target "$round")")
  fi
done
read -r nginx_rps nginx_errors nginx_non2xx < <(printf '%s\n' "${nginx_runs[@]}" | sum)
read -r target_rps target_errors target_non2xx < <(printf '%s\n' "${target_runs[@]}" | sum)
rss_after=$(rss_kib "$server_pid")
load_after=$(cut -d' ' -f1 /proc/loadavg)
ratio=$(awk -v a="$target_rps" -v b="$nginx_rps" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
# Each round's own ratio: their median and range, since one round that met a busy moment
# moves the means.
round_ratios=$(paste -d' ' <(printf '%s\n' "${target_runs[@]}" | cut -d' ' -f1) \
  <(printf '%s\n' "${nginx_runs[@]}" | cut -d' ' -f1) |
  awk '{ printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0) }' | sort -n |
  awk '{ v[NR] = $1 } END { m = (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2);
         printf "%.3f (%s-%s over %d rounds)", m, v[1], v[NR], NR }')

echo "http_load: wrk -t$threads -c$connections, $rounds rounds of ${round}s each, alternating" \
  "(load average $load_before before, $load_after after, on $(nproc) processors)"
printf '  nginx   %12.0f req/s  socket errors %s, non-2xx %s\n' "$nginx_rps" "$nginx_errors" "$nginx_non2xx"
printf '  target  %12.0f req/s  socket errors %s, non-2xx %s  (%s)\n' "$target_rps" "$target_errors" \
  "$target_non2xx" "${cmd[*]}"
printf '  ratio   %12s (target / nginx)\n' "$ratio"
printf '  rounds  %s: the median of the rounds\x27 own ratios\n' "$round_ratios"
printf '  target RSS  %s KiB before, %s KiB after\n' "$rss_before" "$rss_after"
