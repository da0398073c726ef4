#!/usr/bin/env bash
# one_engine.sh LIBRARY PROGRAM...: no PROGRAM defines a global symbol that
# the shared LIBRARY exports as well. The test programs of the desktop
# application take the engine and the application's library from LIBRARY; an
# engine object linked into a program besides would be a second copy in the
# process (a second settings store, adb start lock, singleton), and shows
# here as its symbols defined twice. Weak definitions (inline functions,
# templates) are left out: the dynamic linker binds them to one copy. A
# program's own symbol table may list its definitions as local (mold does),
# so both cases count there; what is local to one source (an anonymous
# namespace) never has the name of an exported symbol.
set -euo pipefail
lib=$1; shift
command -v nm >/dev/null || { echo "one_engine: nm is missing" >&2; exit 1; }
exported=$(mktemp); trap 'rm -f "$exported" "$exported.p"' EXIT
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBR]$/ { print $3 }' | sort -u >"$exported"
[ -s "$exported" ] || { echo "one_engine: $lib exports nothing" >&2; exit 1; }
status=0
for program in "$@"; do
  nm --defined-only "$program" | awk '$2 ~ /^[TDBRtdbr]$/ { print $3 }' | sort -u >"$exported.p"
  twice=$(comm -12 "$exported" "$exported.p")
  if [ -n "$twice" ]; then
    echo "$program defines $(wc -l <<<"$twice") symbols that $lib defines too, such as:"
    head -n 5 <<<"$twice" | c++filt | sed 's/^/  /'
    status=1
  fi
done
exit $status
