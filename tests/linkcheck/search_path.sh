#!/usr/bin/env bash
# search_path.sh FILE...: no FILE (a program or module) lets the loader
# search a folder it does not name absolutely or relative to itself: an empty
# entry of its library search path (the working folder) or a relative one.
set -u
status=0
for file in "$@"; do
  paths=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  IFS=: read -r -a entries <<<"$paths"
  # A trailing empty entry is dropped by read; look for it separately.
  [[ $paths == *: || $paths == :* || $paths == *::* ]] && entries+=("")
  for entry in "${entries[@]}"; do
    if [[ -z $entry || ( $entry != /* && $entry != '$ORIGIN'* ) ]]; then
      printf '%s searches "%s" for libraries (from "%s")\n' "$file" "$entry" "$paths"
      status=1
    fi
  done
done
exit $status
