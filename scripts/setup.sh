#!/usr/bin/env bash
# Installs what a fresh machine lacks to build, run and test zazu.
# Debian packages first (one list), then the Node.js test peers from the
# committed lockfile. Safe to run again: nothing is done twice.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config make git lld
  # libraries
  libboost1.81-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libspdlog-dev libfmt-dev libsqlite3-dev libssl-dev libsodium-dev
  libcurl4-openssl-dev libzstd-dev zlib1g-dev libqrencode-dev libicu-dev
  # tests, benchmarks and fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev
  sqlite3 openssl tmux python3 python3-argon2 python3-cryptography python3-mnemonic python3-pyte curl util-linux
  nodejs npm chromium ca-certificates xdg-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # A command that is already on PATH from elsewhere (node, npm) counts as present.
    case "$p" in
      nodejs) command -v node >/dev/null 2>&1 && continue ;;
      npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# Node.js test peers (only needed for the tests).
if [ "${1:-}" = "--tests" ] && [ -f tests/peers/package-lock.json ]; then
  stamp=tests/peers/node_modules/.lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s tests/peers/package-lock.json "$stamp"; then
    echo "setup: npm ci in tests/peers"
    (cd tests/peers && npm ci --no-audit --no-fund)
    cp tests/peers/package-lock.json "$stamp"
  fi
fi
