#!/usr/bin/env bash
# Installs the Debian packages that the demo or the tests need. Quiet, and
# does nothing when everything is installed already.
#
#   scripts/install-deps.sh demo   the compiler, CMake, Ninja and omniORB's
#                                  library and IDL compiler (the demo service)
#   scripts/install-deps.sh test   those, and clang with its fuzzer runtime,
#                                  GoogleTest, omniORB's utilities and naming
#                                  service program omniNames, and tshark
#
# omniORB is only ever the independent peer server of the tests and the demo.
# The tests start omniNames themselves; the system service that Debian's
# package sets up is kept from starting and disabled when this script
# installs that package. A policy-rc.d that a killed run of this script left
# behind is removed by the next run, even when it has nothing to install.
set -euo pipefail

demo_packages=(g++ cmake ninja-build libomniorb4-dev omniidl)
test_packages=(
  "${demo_packages[@]}"
  clang libclang-rt-14-dev
  libgtest-dev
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

as_root=()
can_be_root=true
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    can_be_root=false
  fi
fi

# While packages go in, a policy-rc.d of ours keeps services from starting
# (below). Its marker line is the only note that it is ours: a run that was
# killed before it could remove the file leaves it, and without the marker
# it would pass for someone else's and keep every later install's services
# from starting. One without the marker is never touched.
policy=/usr/sbin/policy-rc.d
policy_marker="# Placed by install-deps.sh for one apt-get run: no service starts."
remove_our_policy() {
  if grep -qxF -- "$policy_marker" "$policy" 2>/dev/null; then
    if ! $can_be_root || ! "${as_root[@]}" rm -f -- "$policy"; then
      echo "install-deps: $policy, placed by this script for an apt-get run, keeps services from starting: remove it as root" >&2
    fi
  fi
}
remove_our_policy

# One query for all: "name status" per installed or known package.
known=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  grep -qx "$package install ok installed" <<<"$known" || missing+=("$package")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if ! $can_be_root; then
  echo "install-deps: run as root to install: ${missing[*]}" >&2
  exit 1
fi

# omniorb-nameserver's install enables omniNames as a system service and,
# where systemd runs, starts it: port 2809 on every interface. While the
# packages go in, a policy-rc.d that answers 101 ("not allowed") keeps
# invoke-rc.d and deb-systemd-invoke from starting any service; one that is
# there already stays as it is. Afterwards the service is disabled, and
# stopped in case that policy let it start.
nameserver_service=omniorb-nameserver.service
installs_nameserver=false
for package in "${missing[@]}"; do
  [ "$package" = omniorb-nameserver ] && installs_nameserver=true
done

finish() {
  remove_our_policy
  if $installs_nameserver &&
     [ -e "/lib/systemd/system/$nameserver_service" ]; then
    if command -v systemctl >/dev/null 2>&1; then
      "${as_root[@]}" systemctl disable --quiet "$nameserver_service" || true
      if [ -d /run/systemd/system ]; then
        "${as_root[@]}" systemctl stop "$nameserver_service" || true
      fi
    else
      # No systemd: only the links that would start it once systemd is
      # installed.
      "${as_root[@]}" deb-systemd-helper disable "$nameserver_service" || true
    fi
  fi
}
trap finish EXIT

# Created only where none exists (noclobber opens with O_EXCL). The trap,
# set already, goes by the marker, not by a note taken once the file is made.
# shellcheck disable=SC2016  # $1 and $2 are the inner shell's
if $installs_nameserver; then
  "${as_root[@]}" sh -c 'set -C && printf "%s\n" "#!/bin/sh" "$2" "exit 101" \
      >"$1" && chmod 755 "$1"' sh "$policy" "$policy_marker" 2>/dev/null || true
fi

echo "install-deps: installing ${missing[*]}" >&2
# tshark would otherwise ask whether non-root users may capture.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
  "${as_root[@]}" debconf-set-selections
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get update -qq >/dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
