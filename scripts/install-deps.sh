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
# installs that package. One run at a time: a second run waits for the
# first. A policy-rc.d that a killed run of this script left behind is removed
# by the next run, even when it has nothing to install.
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
# from starting. One without the marker is never touched, and one with it
# only by a run that holds the lock (below), as it is then a leftover.
policy=/usr/sbin/policy-rc.d
policy_marker="# Placed by install-deps.sh for one apt-get run: no service starts."
our_policy_exists() {
  grep -qxF -- "$policy_marker" "$policy" 2>/dev/null
}
remove_our_policy() {
  if our_policy_exists; then
    if ! $can_be_root || ! "${as_root[@]}" rm -f -- "$policy"; then
      echo "install-deps: $policy, placed by this script for an apt-get run, keeps services from starting: remove it as root" >&2
    fi
  fi
}

# The packages not installed yet, in missing. One query for all: "name
# status" per installed or known package.
list_missing() {
  local known
  known=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
  missing=()
  for package in "${packages[@]}"; do
    grep -qx "$package install ok installed" <<<"$known" || missing+=("$package")
  done
}

list_missing
if [ "${#missing[@]}" -eq 0 ] && ! our_policy_exists; then
  exit 0
fi
if ! $can_be_root; then
  remove_our_policy
  [ "${#missing[@]}" -eq 0 ] && exit 0
  echo "install-deps: run as root to install: ${missing[*]}" >&2
  exit 1
fi

# One run at a time, holding the lock until it ends: two at once would each
# remove the other's policy-rc.d and compete for apt's lock. Commands that a
# run starts without sudo inherit the lock, so an apt-get that outlives a
# killed run still holds it. A run that cannot take it installs nothing.
lock=/run/lock/kelvarine-install-deps.lock
[ -d /run/lock ] || lock=/tmp/kelvarine-install-deps.lock
[ -e "$lock" ] || : 2>/dev/null >>"$lock" || true
if ! exec 9<"$lock"; then
  echo "install-deps: cannot open the lock $lock" >&2
  exit 1
fi
if ! flock -n 9; then
  echo "install-deps: waiting for another run of install-deps.sh to end (lock: $lock)" >&2
  if ! flock 9; then
    echo "install-deps: cannot take the lock $lock" >&2
    exit 1
  fi
fi

# A run that held the lock before may have installed what was missing.
remove_our_policy
list_missing
[ "${#missing[@]}" -eq 0 ] && exit 0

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
