#!/usr/bin/env bash
# The leftover check's own test: a test that leaves a child behind on purpose
# (leftover_probe) must make the check fail and be named beside that child.
set -u
build=$1
probe=$2
check=$(dirname "$0")/check_leftovers.sh
pid_file=$(mktemp)
child=
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  rm -f "$pid_file"
}
trap cleanup EXIT

VELMORA_LEFTOVER_PID_FILE=$pid_file "$probe" --gtest_filter=LeftoverProbe.LeavesAChildBehind >/dev/null || {
  echo "the probe test failed"
  exit 1
}
child=$(cat "$pid_file")
[ -n "$child" ] && [ -d "/proc/$child" ] || { echo "the probe left no child"; exit 1; }

# Other tests may run beside this one, and their processes are listed too;
# only the probe's child is looked at.
out=$(bash "$check" "$build" 0)
status=$?
line=$(printf '%s\n' "$out" | grep -E "^  pid $child, " || true)
printf '%s\n' "$out"
if [ $status -eq 0 ]; then
  echo "FAIL: the check passed with the probe's child running"
  exit 1
fi
case "$line" in
  *"started by LeftoverProbe.LeavesAChildBehind: sleep 120"*) echo "the leftover child is named with its test" ;;
  *) echo "FAIL: the probe's child (pid $child) is not named with its test: '$line'"; exit 1 ;;
esac
