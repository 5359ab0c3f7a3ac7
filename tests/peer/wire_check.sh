#!/bin/bash
# Wire check by an independent reader: Wireshark's GIOP dissector (tshark)
# decodes the console's traffic to the omniORB peer on loopback, once per
# GIOP version the peer offers, and every Request must carry the expected
# operation name and ask for a response, and every request id must come
# back in a Reply with status NO_EXCEPTION.
#
# usage: wire_check.sh PEER CLIENT
#   PEER    the quorvel_peer binary
#   CLIENT  the console, Kelvarine
# Exit status: 0 when the capture checks out, 1 on a mismatch, 2 on bad
# usage or a failed run, 77 (skipped) when tshark is missing or may not
# capture on the loopback interface.
set -u

peer=${1:-}
client=${2:-}
if [[ -z $peer || -z $client ]]; then
  echo "usage: $0 PEER CLIENT" >&2
  exit 2
fi
for program in "$peer" "$client"; do
  if [[ ! -x $program ]]; then
    echo "wire_check: $program is not an executable" >&2
    exit 2
  fi
done
peer=$(realpath "$peer")
client=$(realpath "$client")
if ! command -v tshark >/dev/null; then
  echo "wire_check: SKIP: tshark is not installed"
  exit 77
fi

# The console commands and the requests they must make: b, +, b, t T1 5,
# u, x (x ends the console without a request).
console_input=$'b\n+b\nt T1 5\nu\nx\n'
expected_ops=(BeepBeep BeepBeep TransactionRisk UpdateUserTable)
versions=(1.0 1.1 1.2)

work=$(mktemp -d "${TMPDIR:-/tmp}/wire_check.XXXXXX") || exit 2
peer_pids=()
tshark_pid=
cleanup() {
  local pid
  [[ -n $tshark_pid ]] && kill "$tshark_pid" 2>/dev/null && wait "$tshark_pid" 2>/dev/null
  for pid in "${peer_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

fail() {
  echo "wire_check: FAIL: $*" >&2
  exit 1
}

# Starts a peer in folder $1 with GIOP version $2 on a port that is free;
# sets peer_port. A port taken meanwhile makes the peer exit: try another.
start_peer() {
  local dir=$1 version=$2 attempt port pid i
  mkdir -p "$dir"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # in use
    (cd "$dir" && exec "$peer" --port "$port" -ORBmaxGIOPVersion "$version" \
       >"$dir/peer.out" 2>&1 </dev/null) &
    pid=$!
    for i in $(seq 1 100); do
      if grep -q '^ready$' "$dir/peer.out" 2>/dev/null; then
        peer_pids+=("$pid")
        peer_port=$port
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "wire_check: the peer did not start: $(cat "$dir/peer.out")" >&2
  exit 2
}

capture_size() { stat -c %s "$work/capture.pcapng" 2>/dev/null || echo 0; }

# Connects to the first peer and waits until the capture file has grown:
# then everything sent before is in the file. False after ten seconds.
probe_capture() {
  local before i
  before=$(capture_size)
  for i in $(seq 1 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/${ports[0]}") 2>/dev/null
    sleep 0.2
    (($(capture_size) > before)) && return 0
    kill -0 "$tshark_pid" 2>/dev/null || return 1
  done
  return 1
}

ports=()
for version in "${versions[@]}"; do
  start_peer "$work/giop$version" "$version"
  ports+=("$peer_port")
done

filter="tcp port ${ports[0]}"
for port in "${ports[@]:1}"; do filter+=" or tcp port $port"; done
tshark -i lo -f "$filter" -w "$work/capture.pcapng" >"$work/tshark.out" 2>&1 &
tshark_pid=$!
# The capture may start well after tshark says so; wait for a probe to show.
if ! probe_capture; then
  echo "wire_check: SKIP: cannot capture on lo: $(tr '\n' ' ' <"$work/tshark.out")"
  exit 77
fi

for i in "${!versions[@]}"; do
  dir="$work/giop${versions[$i]}"
  if ! (cd "$dir" && printf '%s' "$console_input" | "$client" >"$dir/client.out" 2>&1); then
    echo "wire_check: the console failed with GIOP ${versions[$i]}:" >&2
    cat "$dir/client.out" >&2
    exit 2
  fi
done
probe_capture || fail "the capture stopped: $(cat "$work/tshark.out")"
kill "$tshark_pid"
wait "$tshark_pid" 2>/dev/null
tshark_pid=

# One line per GIOP message: type|request id|operation|reply status|
# response flags (1.2)|response expected (1.0, 1.1)|minor version.
check_port() {
  local version=$1 port=$2 decoded line type id op status flags expected minor
  local -a request_ids=() ops=()
  local -A reply_status=()
  decoded=$(tshark -r "$work/capture.pcapng" -d "tcp.port==$port,giop" \
    -Y "giop && tcp.port==$port" -T fields -E separator='|' -E occurrence=a \
    -E aggregator=';' -e giop.type -e giop.request_id -e giop.request_op \
    -e giop.replystatus -e giop.response_flag -e giop.rsp_expected \
    -e giop.minor_version 2>"$work/decode.err") ||
    fail "tshark cannot read the capture: $(cat "$work/decode.err")"
  while IFS='|' read -r type id op status flags expected minor; do
    [[ -z $type ]] && continue
    [[ $type == *';'* ]] && fail "GIOP $version: several messages in one frame: $type"
    [[ $minor == "${version#1.}" ]] || fail "GIOP $version: a message of GIOP 1.$minor"
    case $type in
      0)  # Request
        if [[ $version == 1.2 ]]; then
          [[ $flags == 3 ]] || fail "GIOP $version: request $id ($op) has response flags '$flags', not 3"
        else
          [[ $expected == 1 ]] || fail "GIOP $version: request $id ($op) expects no response"
        fi
        request_ids+=("$id")
        ops+=("$op")
        ;;
      1)  # Reply
        [[ -n ${reply_status[$id]+set} ]] && fail "GIOP $version: two replies to request $id"
        reply_status[$id]=$status
        ;;
      *) fail "GIOP $version: unexpected GIOP message type $type" ;;
    esac
  done <<<"$decoded"

  [[ ${ops[*]:-} == "${expected_ops[*]}" ]] ||
    fail "GIOP $version: the requests were '${ops[*]:-}', expected '${expected_ops[*]}'"
  local -A seen=()
  for id in "${request_ids[@]}"; do
    [[ -n ${seen[$id]+set} ]] && fail "GIOP $version: request id $id used twice"
    seen[$id]=1
    [[ -n ${reply_status[$id]+set} ]] || fail "GIOP $version: no reply to request $id"
    [[ ${reply_status[$id]} == 0 ]] ||
      fail "GIOP $version: reply to request $id has status ${reply_status[$id]}, not NO_EXCEPTION (0)"
  done
  for id in "${!reply_status[@]}"; do
    [[ -n ${seen[$id]+set} ]] || fail "GIOP $version: a reply to request $id, which was never sent"
  done
  echo "wire_check: GIOP $version: ${#ops[@]} requests (${ops[*]}), each answered NO_EXCEPTION"
}

for i in "${!versions[@]}"; do
  check_port "${versions[$i]}" "${ports[$i]}"
done
echo "wire_check: OK"
