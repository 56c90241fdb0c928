#!/usr/bin/env bash
# GET /api/version, GET /api/status and a 1 MiB static file of the built device (USB interface)
# under wrk, side by side with Debian's nginx (one worker) serving the same bytes; each run, the
# median ratio, and the CPU time each server spent per MiB it sent.
#   bench/api_vs_nginx.sh [build dir] [seconds per run] [runs]
# BENCH_OFFSET (default 18600) is the device's port offset; nginx listens on the port after it.
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
runs=${3:-5}
offset=${BENCH_OFFSET:-18600}
nginx_port=$((offset + 1))
work=$(mktemp -d)
trap 'kill $sim_pid $nginx_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/quilbex-sim" --device "$work/device" --port-offset $offset > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.2.1:$((80 + offset))/api/version" && break
  sleep 0.1
done
head -c 1048576 /dev/urandom > "$work/big.bin"
cp "$work/big.bin" "$work/device/card/ext/apps_assets/web_server/www/big.bin"
mkdir -p "$work/www/api"
curl -s "http://127.0.2.1:$((80 + offset))/api/version" > "$work/www/api/version"
curl -s "http://127.0.2.1:$((80 + offset))/api/status" > "$work/www/api/status"
cp "$work/big.bin" "$work/www/big.bin"
. "$(dirname "$0")/wrk_common.sh"
nginx_start "$work" $nginx_port "    root $work/www;
    location = /api/version { default_type application/json; }
    location = /api/status { default_type application/json; }
    location / { default_type application/octet-stream; }"

# CPU time (ms) of a process and its children's threads so far
cpu_ms() {
  local total=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat")))
  done
  echo $((total * 1000 / $(getconf CLK_TCK)))
}

# run NAME URL PID... : one wrk run and the server's CPU per MiB sent -> "NAME rps p50 p90 p99 cpu_ms_per_MiB"
run() {
  local name=$1 url=$2
  shift 2
  local before after line mib
  before=$(cpu_ms "$@")
  line=$(wrk_run "$name" "$url" "$seconds" "$work/wrk-$name.txt")
  after=$(cpu_ms "$@")
  mib=$(awk '/read$/ || / read/ { v = $(NF - 1); u = $NF } END {
      if (v ~ /GB$/) m = v * 1024; else if (v ~ /MB$/) m = v + 0; else if (v ~ /KB$/) m = v / 1024; else m = v / 1048576
      print m }' "$work/wrk-$name.txt")
  awk -v l="$line" -v c=$((after - before)) -v m="$mib" 'BEGIN { printf "%s %.3f\n", l, (m > 0 ? c / m : 0) }'
}

nginx_worker=$(pgrep -P "$nginx_pid" | head -1 || true)
device=http://127.0.2.1:$((80 + offset))
peer=http://127.0.0.1:$nginx_port
for i in $(seq "$runs"); do
  run device-version "$device/api/version" $sim_pid
  run nginx-version "$peer/api/version" $nginx_pid $nginx_worker
  run device-status "$device/api/status" $sim_pid
  run nginx-status "$peer/api/status" $nginx_pid $nginx_worker
  run device-1MiB "$device/big.bin" $sim_pid
  run nginx-1MiB "$peer/big.bin" $nginx_pid $nginx_worker
done | tee "$work/results"

wrk_median_report "$work/results" device-version nginx-version device-status nginx-status device-1MiB nginx-1MiB
for what in version status 1MiB; do
  awk -v w=$what -v a="$(wrk_median_rps "$work/results" device-$what)" -v b="$(wrk_median_rps "$work/results" nginx-$what)" \
    -v ca="$(wrk_median_col "$work/results" device-$what 6)" -v cb="$(wrk_median_col "$work/results" nginx-$what 6)" \
    'BEGIN { printf "%s requests per second, device / nginx: %.2f; CPU per MiB sent: device %.1f ms, nginx %.1f ms\n", w, a / b, ca, cb }'
done
