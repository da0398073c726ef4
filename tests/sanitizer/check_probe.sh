#!/usr/bin/env bash
# check_probe.sh KIND COMMAND...: the command, whose exit ends in a planted
# report of KIND (asan or ubsan), exits 0 and writes that report in full, so
# that the test that runs it fails by its output alone. The report itself is
# kept out of this test's output (it would fail this test too); a failure
# says what was missing.
set -uo pipefail
kind=$1
shift
err=$(mktemp)
trap 'rm -f "$err"' EXIT
"$@" >/dev/null 2>"$err"
status=$?
case $kind in
  asan) want='ERROR: AddressSanitizer: heap-use-after-free' ;;
  ubsan) want='runtime error: signed integer overflow' ;;
  *) echo "check_probe.sh: no kind $kind" >&2; exit 2 ;;
esac
fail=0
if [ "$status" -ne 0 ]; then
  echo "$1 exited $status, not 0" >&2
  fail=1
fi
if ! grep -q -- "$want" "$err"; then
  # Shown with the sanitizers' names cut short, so as not to read as a report.
  echo "$1 wrote no $kind report of the planted fault; its standard error ends:" >&2
  tail -n 5 "$err" | sed 's/Sanitizer/S./g; s/runtime error/runtime e./g' >&2
  fail=1
fi
exit $fail
