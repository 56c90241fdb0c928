#!/usr/bin/env bash
# GET /api/version and a 1 MiB static file of the built device (USB interface) under wrk, side by
# side with Debian's nginx (one worker) serving the same bytes; each run and the median ratio.
#   bench/api_vs_nginx.sh [build dir] [seconds per run] [runs]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
runs=${3:-5}
offset=18600
nginx_port=18601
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
cp "$work/big.bin" "$work/www/big.bin"
. "$(dirname "$0")/wrk_common.sh"
nginx_start "$work" $nginx_port "    root $work/www;
    location = /api/version { default_type application/json; }
    location / { default_type application/octet-stream; }"

for i in $(seq "$runs"); do
  wrk_run device-version "http://127.0.2.1:$((80 + offset))/api/version" "$seconds"
  wrk_run nginx-version "http://127.0.0.1:$nginx_port/api/version" "$seconds"
  wrk_run device-1MiB "http://127.0.2.1:$((80 + offset))/big.bin" "$seconds"
  wrk_run nginx-1MiB "http://127.0.0.1:$nginx_port/big.bin" "$seconds"
done | tee "$work/results"

wrk_median_report "$work/results" device-version nginx-version device-1MiB nginx-1MiB
awk -v a="$(wrk_median_rps "$work/results" device-version)" -v b="$(wrk_median_rps "$work/results" nginx-version)" \
  'BEGIN { printf "version requests per second, device / nginx: %.2f\n", a / b }'
awk -v a="$(wrk_median_rps "$work/results" device-1MiB)" -v b="$(wrk_median_rps "$work/results" nginx-1MiB)" \
  'BEGIN { printf "1MiB requests per second, device / nginx: %.2f\n", a / b }'
