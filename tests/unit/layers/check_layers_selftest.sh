#!/usr/bin/env bash
# check_layers.sh on a small tree holding one fault of each kind: every
# fault is named and the check fails; the same tree without them passes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
v="$tree/src/velmora"
mkdir -p "$v/util" "$v/cli" "$v/core" "$v/platform/posix" "$v/gui"
printf '#include "velmora/util/text.h"\n' >"$v/config.cpp"
printf '#include "velmora/core/handler.h"\n' >"$v/provision.cpp"
printf '#ifdef _WIN32\n#endif\n' >"$v/platform/posix/ok.cpp"
printf 'void f() { run_upgrade([] {}); }\n' >"$v/cli/calls.cpp"
out=$("$here/check_layers.sh" "$tree")
rc=$?
[ "$rc" -eq 0 ] || { echo "clean tree refused ($rc): $out"; exit 1; }

printf '#include "velmora/core/handler.h"\n' >"$v/tools.cpp"
printf '#include "velmora/config.h"\n' >"$v/util/text.cpp"
printf '#include "velmora/util/text.h"\n' >"$v/platform/p.cpp"
printf '#include "velmora/cli/output.h"\n' >"$v/core/shell.cpp"
printf '#include "velmora/gui/toolkit/prompt.h"\n' >"$v/cli/x.cpp"
printf '  #  if defined(__APPLE__)\n#endif\n' >"$v/core/files.cpp"
printf '#elif defined(Q_OS_WIN)\n' >"$v/cli/out.cpp"
printf 'bool relaunch_on_exit() {\n' >"$v/cli/update.cpp"
out=$("$here/check_layers.sh" "$tree")
rc=$?
[ "$rc" -eq 1 ] || { echo "faulty tree passed ($rc): $out"; exit 1; }
expected=(
  "tools.cpp includes velmora/core/handler.h"
  "util/text.cpp includes velmora/config.h"
  "platform/p.cpp includes velmora/util/text.h"
  "core/shell.cpp includes velmora/cli/output.h"
  "cli/x.cpp includes velmora/gui/toolkit/prompt.h"
  "outside the seam: src/velmora/core/files.cpp:1"
  "outside the seam: src/velmora/cli/out.cpp:1"
  "cli/ defines relaunch_on_exit"
  "layers: 8 problem(s)"
)
status=0
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$out" || { echo "not reported: $e"; status=1; }
done
((status)) && echo "$out"
exit $status
