#!/bin/sh
# iperf 2 throughput over the USB interface of the built device beside the same iperf client against
# a plain host iperf server (127.0.3.1) in the same run; prints both and their ratio.
#   bench/iperf_vs_host.sh [build dir] [seconds]
set -e
BUILD=${1:-build}
SECONDS_RUN=${2:-5}
OFFSET=19300
DIR=$(mktemp -d)
"$BUILD/quilbex-sim" --device "$DIR/device" --port-offset $OFFSET >/dev/null 2>&1 &
SIM=$!
HOST_PORT=$((30000 + $$ % 20000))
iperf -s -B 127.0.3.1 -p $HOST_PORT >/dev/null 2>&1 &
HOST=$!
sleep 0.5
trap 'kill $SIM $HOST 2>/dev/null; wait $SIM 2>/dev/null; rm -rf "$DIR"' EXIT
for i in $(seq 100); do curl -s -o /dev/null http://127.0.2.1:$((80 + OFFSET))/api/version && break; sleep 0.1; done
# A server that is still starting refuses the first connection: asked again then
rate() {
  for attempt in 1 2 3 4 5; do
    R=$(iperf -c "$1" -p "$2" -t "$SECONDS_RUN" -y C 2>/dev/null | tail -1 | awk -F, '{print $NF}')
    [ -n "$R" ] && [ "$R" != "0" ] && { echo "$R"; return; }
    sleep 0.5
  done
  echo 0
}
DEVICE=$(rate 127.0.2.1 $((5001 + OFFSET)))
PLAIN=$(rate 127.0.3.1 $HOST_PORT)
awk -v d="$DEVICE" -v p="$PLAIN" 'BEGIN { printf "iperf over USB %.2f Gbit/s, host iperf server %.2f Gbit/s, ratio %.2f\n", d/1e9, p/1e9, d/p }'
