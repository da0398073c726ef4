#!/usr/bin/env bash
# Runs after every other test of the suite (a CTest fixture cleanup): fails
# when a process that a test started is still running, or when an adb server
# a test started listens on adb's default port 5037.
#
# A test's processes are recognised by the mark the test support puts in
# every test program's environment (VELMORA_TEST_RUN=<build folder>), which
# their children (adb servers, simulated devices, stand-in tools, Xvfb)
# inherit, or by a command line that runs a program of this build's tests
# folder. Processes of other builds and of the user are never flagged. Each
# one found is named with the test that started it (VELMORA_TEST_NAME, which
# the test programs set the same way).
set -u
build=$1
mark="VELMORA_TEST_RUN=$build"
grace=${2:-10}

# The process ids holding a listening TCP socket on port 5037.
listeners_on_5037() {
  local inodes
  inodes=$(awk 'FNR > 1 && $2 ~ /:13AD$/ && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  [ -n "$inodes" ] || return 0
  local i
  for i in $inodes; do
    find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$i\]" 2>/dev/null
  done | awk -F/ '{ print $3 }' | sort -u
}

# Every process carrying the mark, or running a program of the tests
# folder (one grep over all of /proc, fast enough on a loaded machine).
tests_processes() {
  {
    grep -lzxF -- "$mark" /proc/[0-9]*/environ
    grep -lzE -- "^$build/tests/" /proc/[0-9]*/cmdline
  } 2>/dev/null | awk -F/ '{ print $3 }' | sort -u | grep -vx -- "$$"
}

# The test that started a process: every test program puts its own name
# (Suite.Name) into the environment its children inherit.
started_by() {
  local name
  name=$({ tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | sed -n 's/^VELMORA_TEST_NAME=//p' | head -n 1)
  printf '%s' "${name:-an unknown test}"
}

describe() {
  local pid=$1
  printf '  pid %s, started by %s: %s\n' "$pid" "$(started_by "$pid")" \
    "$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null)"
}

deadline=$((SECONDS + grace))
while :; do
  mapfile -t leftovers < <(tests_processes)
  servers=()
  for pid in $(listeners_on_5037); do
    for t in "${leftovers[@]}"; do
      [ "$t" = "$pid" ] && servers+=("$pid")
    done
  done
  # Processes stopped by the last tests may take a moment to go.
  if [ ${#leftovers[@]} -eq 0 ]; then
    echo "no process started by the tests is left"
    exit 0
  fi
  [ $SECONDS -ge $deadline ] && break
  sleep 0.5
done

status=0
if [ ${#servers[@]} -gt 0 ]; then
  echo "an adb server started by the tests listens on port 5037:"
  for pid in "${servers[@]}"; do describe "$pid"; done
  status=1
fi
if [ ${#leftovers[@]} -gt 0 ]; then
  echo "processes started by the tests are still running:"
  for pid in "${leftovers[@]}"; do
    [ -d "/proc/$pid" ] && describe "$pid"
  done
  status=1
fi
exit $status
