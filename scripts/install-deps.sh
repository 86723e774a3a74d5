#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# With everything present it does nothing: no package-list update, no network.
set -euo pipefail

# libsnappy-dev: the leveldb CMake package links -lsnappy.
# python3-cryptography: tests decrypt key files with stock primitives.
# ccache: the build uses it as the compiler launcher when present.
# lld: the build links with it when present.
# chromium, chromium-driver, python3-selenium, curl: the explorer's browser
# and end-to-end checks.
PACKAGES=(cmake g++ libgtest-dev libbenchmark-dev libleveldb-dev libsnappy-dev libsecp256k1-dev
          pkg-config ccache lld clang libclang-rt-14-dev libssl-dev python3-cryptography
          chromium chromium-driver python3-selenium curl)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
