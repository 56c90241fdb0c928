#!/usr/bin/env bash
# HTTP requests per second and latency of a minimal handler on one event-manager thread of the
# network library, side by side with Debian's nginx (one worker, the same small response), both
# loaded by wrk (2 threads, 16 connections) on loopback. Prints each run and the median ratio.
#   bench/http_vs_nginx.sh [build dir] [seconds per run] [runs]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
runs=${3:-5}
ours_port=18480
nginx_port=18481
work=$(mktemp -d)
trap 'kill $ours_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/bench/http_server_bench" $ours_port > "$work/ours.log" 2>&1 &
ours_pid=$!
. "$(dirname "$0")/wrk_common.sh"
nginx_start "$work" $nginx_port '    location / { default_type text/plain; return 200 "hello\n"; }'

for i in $(seq "$runs"); do
  wrk_run ours "http://127.0.0.1:$ours_port/" "$seconds"
  wrk_run nginx "http://127.0.0.1:$nginx_port/" "$seconds"
done | tee "$work/results"

wrk_median_report "$work/results" ours nginx
awk -v a="$(wrk_median_rps "$work/results" ours)" -v b="$(wrk_median_rps "$work/results" nginx)" \
  'BEGIN { printf "requests per second, ours / nginx: %.2f\n", a / b }'
