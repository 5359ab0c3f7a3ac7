#!/usr/bin/env bash
# Installs the Debian packages that the demo or the tests need. Quiet, and
# does nothing when everything is installed already.
#
#   scripts/install-deps.sh demo   the compiler, CMake, Ninja and omniORB's
#                                  library and IDL compiler (the demo service)
#   scripts/install-deps.sh test   those, and clang with its fuzzer runtime,
#                                  GoogleTest, Google Benchmark, omniORB's
#                                  utilities and naming service, and tshark
#
# omniORB is only ever the independent peer server of the tests and the demo.
set -euo pipefail

demo_packages=(g++ cmake ninja-build libomniorb4-dev omniidl)
test_packages=(
  "${demo_packages[@]}"
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  omniorb omniorb-nameserver
  tshark
)

case "${1:-}" in
  demo) packages=("${demo_packages[@]}") ;;
  test) packages=("${test_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh demo|test" >&2
    exit 2
    ;;
esac

# One query for all: "name status" per installed or known package.
known=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  grep -qx "$package install ok installed" <<<"$known" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "install-deps: installing ${missing[*]}" >&2
# tshark would otherwise ask whether non-root users may capture.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
  "${as_root[@]}" debconf-set-selections
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get update -qq >/dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
