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
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/plain; return 200 "hello\n"; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 1

run() { # name port -> "rps p50 p90 p99" (latencies in microseconds)
  wrk -t2 -c16 -d"${seconds}s" --latency "http://127.0.0.1:$2/" | awk -v name="$1" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v }
    /^ +50%/ { p50 = us($2) } /^ +90%/ { p90 = us($2) } /^ +99%/ { p99 = us($2) }
    /^Requests\/sec/ { rps = $2 }
    END { printf "%s %.0f %.0f %.0f %.0f\n", name, rps, p50, p90, p99 }'
}

for i in $(seq "$runs"); do
  run ours $ours_port
  run nginx $nginx_port
done | tee "$work/results"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in ours nginx; do
  for col in 2 3 4 5; do
    grep "^$name " "$work/results" | awk -v c=$col '{ print $c }' | median > "$work/$name.$col"
  done
  printf "%-6s median: %s req/s, latency p50 %s us, p90 %s us, p99 %s us\n" "$name" \
    "$(cat "$work/$name.2")" "$(cat "$work/$name.3")" "$(cat "$work/$name.4")" "$(cat "$work/$name.5")"
done
awk -v a="$(cat "$work/ours.2")" -v b="$(cat "$work/nginx.2")" 'BEGIN { printf "requests per second, ours / nginx: %.2f\n", a / b }'
