#!/usr/bin/env bash
# Upload and shard-serving load test: concurrent 8 MiB single-shot uploads to the real miner
# (against the fake network, on loopback) against writing the same bytes with fsync from a
# plain program on the same disk, and GET /shards/ of a 64 MiB shard against nginx serving the
# same file, in the same run. Prints the rates and their ratios (targets: intake at least 0.8
# of the fsync rate, serving at least 0.8 of nginx). The intake, the fsync write and the same
# write renamed after its fsync with its directory fsynced (the store's own durability) take
# turns over -r rounds (6 by default), each round with shards of its own, and each ratio is the
# median of the rounds' ratios, printed with their range: the disk is shared, and a single
# round's fsyncs can wait behind another program's writes. The miner's and nginx's serving take
# turns as well, in as many rounds (at least 4), with their ratio's median and range. Run by
# hand; registered with ctest only with -DZELK_LOAD_TESTS=ON. Needs nginx (scripts/setup) and
# a built tree.
#
#   bench/upload_load.sh [-n uploads] [-c concurrency] [-r rounds] [-b build-dir] [-sidecar]
#
# With -sidecar the run compares the miner's intake with uploads of the same shards through the
# upload sidecar over libp2p instead (bench/sidecar_path.h; no nginx), for example 16 uploads
# of 8 MiB 16 at a time: bench/upload_load.sh -n 16 -c 16 -sidecar
set -euo pipefail
cd "$(dirname "$0")/.."

uploads=32
concurrency=8
rounds=6
build=build
sidecar=0
while [ $# -gt 0 ]; do
  case "$1" in
    -sidecar) sidecar=1; shift ;;
    -n) uploads=$2; shift 2 ;;
    -c) concurrency=$2; shift 2 ;;
    -r) rounds=$2; shift 2 ;;
    -b) build=$2; shift 2 ;;
    *) echo "usage: $0 [-n uploads] [-c concurrency] [-r rounds] [-b build-dir] [-sidecar]" >&2; exit 2 ;;
  esac
done
tools="nginx curl python3"
if [ "$sidecar" = 1 ]; then tools="curl python3"; fi
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "upload_load: $tool is not installed" >&2; exit 1; }
done
size=$((8 << 20))
driver="$build/bench/upload_load"
key_hex=000000000000000000000000000000000000000000000000000000000000004c

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
# A free port whose next two are free as well: fakenet serves its chain RPC and EVM RPC on the
# two ports after its gateway's, and a busy one there stops it.
free_port_run() {
  python3 - <<'PY'
import socket
for _ in range(200):
    first = socket.socket(); first.bind(("127.0.0.1", 0)); port = first.getsockname()[1]
    held = [first]
    try:
        for k in (1, 2):
            s = socket.socket(); s.bind(("127.0.0.1", port + k)); held.append(s)
    except OSError:
        continue
    finally:
        for s in held: s.close()
    print(port)
    break
PY
}
wait_for() {
  for _ in $(seq 1 400); do curl -fsS -m 1 -o /dev/null "$1" 2>/dev/null && return 0; sleep 0.05; done
  echo "upload_load: nothing answers $1" >&2; return 1
}

# The miner's address comes from the miner itself (/identity) once it runs; the plan needs it
# first, so the key is fixed and its address is read from a first, short run.
gw_port=$(free_port_run)
echo '{}' > "$work/empty.json"
"$build/testing/fakenet/fakenet" -listen "127.0.0.1:$gw_port" -state "$work/empty.json" > /dev/null &
pids+=($!)
wait_for "http://127.0.0.1:$gw_port/status"
miner_port=$(free_port)
run_miner() {
  HOME="$work/home" ProgramData="$work/pd" "$build/cmd/zelk-miner/zelk-miner" \
    -gateway "http://127.0.0.1:$gw_port" -key-stdin -data "$work/data" \
    -addr "127.0.0.1:$miner_port" -endpoint "http://127.0.0.1:$miner_port" -upload-auth off \
    -min-free-disk 0 -disk-reserve 0 -capacity 100000000000 -register=false <<<"$key_hex" > "$work/miner.log" 2>&1 &
  miner_pid=$!
  pids+=($miner_pid)
  wait_for "http://127.0.0.1:$miner_port/status"
}
run_miner
address=$(curl -fsS "http://127.0.0.1:$miner_port/identity" | python3 -c 'import json,sys; print(json.load(sys.stdin)["address"])')
kill "$miner_pid"; wait "$miner_pid" 2>/dev/null || true
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()

if [ "$sidecar" = 1 ]; then rounds=1; fi
"$driver" plan "$address" "$uploads" "$size" "$rounds" > "$work/state.json"
"$build/testing/fakenet/fakenet" -listen "127.0.0.1:$gw_port" -state "$work/state.json" > /dev/null &
pids+=($!)
wait_for "http://127.0.0.1:$gw_port/status"
run_miner

if [ "$sidecar" = 1 ]; then
  mkdir -p "$work/p2p"
  "$driver" sidecar "http://127.0.0.1:$miner_port" "$work/p2p" "$uploads" "$size" "$concurrency"
  exit 0
fi

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/html" "$work/raw"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/octet-stream;
  open_file_cache max=16 inactive=60s;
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
echo ok > "$work/nginx/html/ok"
chmod 755 "$work/nginx" "$work/nginx/html"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/ok"

"$driver" run "http://127.0.0.1:$miner_port" "http://127.0.0.1:$nginx_port" "$work/nginx/html" \
  "$work/raw" "$uploads" "$size" "$concurrency" "$rounds" "$miner_pid"
