#!/usr/bin/env bash
# The engine's layers, checked on the source tree:
# - platform/ includes only platform/; util/ only util/ and platform/;
# - the engine's top-level modules, state/, winrm/ and toolsdl/ never reach
#   into core/ (the handler builds on them, not they on it), except the
#   modules that exist to serve the handler (named below);
# - nothing in the engine includes cli/ or gui/, and neither face includes
#   the other;
# - no platform conditional outside platform/ and src/apps/;
# - the command line defines no remote deployment or self-update of its own.
# Usage: check_layers.sh SOURCE_ROOT (the folder holding src/).
set -u
root=${1:?usage: check_layers.sh SOURCE_ROOT}
src="$root/src/velmora"
[ -d "$src" ] || { echo "no engine sources below $root" >&2; exit 2; }
cd "$src" || exit 2
failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

# Engine modules that sit above the handler: the public header naming
# everything, and the tool provisioning that installs the handler's hook.
above_core='^(velmora\.h|provision\.cpp)$'

# Whether file `rel` may include velmora/`target`.
allowed() {
  local rel=$1 target=$2
  case "$rel" in
    platform/*) [[ $target == platform/* ]] ;;
    util/*) [[ $target == util/* || $target == platform/* ]] ;;
    core/*) [[ $target != cli/* && $target != gui/* ]] ;;
    cli/*) [[ $target != gui/* ]] ;;
    gui/*) [[ $target != cli/* ]] ;;
    *)
      if [[ $rel =~ $above_core ]]; then
        [[ $target != cli/* && $target != gui/* ]]
      else
        [[ $target != core/* && $target != cli/* && $target != gui/* ]]
      fi
      ;;
  esac
}

while IFS= read -r hit; do
  rel=${hit%%:*}
  rel=${rel#./}
  target=${hit#*\"velmora/}
  target=${target%%\"*}
  allowed "$rel" "$target" || fail "$rel includes velmora/$target, above its layer"
done < <(grep -rE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"velmora/' --include='*.h' --include='*.cpp' .)

# Platform conditionals: what differs between systems is a seam function.
while IFS= read -r hit; do
  fail "platform conditional outside the seam: src/velmora/$hit"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|WIN32|Q_OS_[A-Z0-9_]+|__linux__|__linux|__APPLE__|__MACH__|__unix__|__FreeBSD__)\b' \
  --include='*.h' --include='*.cpp' . | grep -v '^\./platform/' | sed 's#^\./##')

# The command line only parses, prompts and prints for these.
for name in deploy_serve run_upgrade relaunch_on_exit; do
  while IFS= read -r hit; do
    fail "cli/ defines $name: $hit"
  done < <(grep -nE "^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[ *&]$name[[:space:]]*\(" cli/*.cpp cli/*.h 2>/dev/null)
done

if ((failures)); then
  echo "layers: $failures problem(s)"
  exit 1
fi
echo "layers: every include stays in its layer; no platform conditional outside the seam"
