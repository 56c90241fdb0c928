#!/usr/bin/env bash
# Installs what the build, the simulated device and the tests need on Debian 12.
# Quiet and quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential g++ cmake ninja-build ccache git pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libssl-dev libcjson-dev nanopb libnanopb-dev protobuf-compiler zlib1g-dev
  libspng-dev libpng-dev libqrencode-dev libmosquitto-dev mosquitto mosquitto-dev python3-paho-mqtt
  libc-ares-dev dnsmasq-base chrony openssl ca-certificates curl wrk nginx-light bind9-dnsutils chromium
  tzdata xfonts-base fonts-dejavu-core fonts-roboto-unhinted socat nodejs
  clang-format python3-websockets sox libmozjs-102-dev gkermit python3-scapy iperf tshark
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "npm is missing: sudo apt-get install npm" >&2; exit 1
  fi
  apt-get install -y -qq --no-install-recommends npm
fi

# Node tools of the asset pipeline (font converter), pinned by the lock file.
if [ -f tools/package.json ]; then
  if [ ! -d tools/node_modules ] || [ tools/package-lock.json -nt tools/node_modules/.package-lock.json ]; then
    (cd tools && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
