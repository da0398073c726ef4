#!/usr/bin/env bash
# The engine's layers, checked on the source tree:
# - platform/ includes only platform/; util/ only util/ and platform/;
# - the engine's top-level modules, state/, winrm/, toolsdl/, tools/ and
#   host/ never reach into core/ (the handler builds on them, not they on
#   it), except the modules that exist to serve the handler (named below);
# - the engine's folders that serve one page each (terminal/ for the
#   Terminal page, camera/ for the Webcam page) are included only by
#   themselves and their page family (gui/pages/terminal/, gui/pages/camera/);
#   tools/ (finding, fetching and updating the tools) includes neither them
#   nor host/ (the services of this or a remote computer), and host/ neither
#   of them;
# - nothing in the engine includes cli/ or gui/, and neither face includes
#   the other;
# - inside gui/: toolkit/ includes no other gui/ folder; a page family
#   (pages/<family>/) and the shared page headers (pages/*.h) include only
#   their own family, pages/*.h, toolkit/, device_page.h and the engine
#   (never another family, device_tab/ or window/); device_tab/ never
#   includes window/;
# - the modules declared Qt-free (named below) include no Qt header;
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
above_core='^(velmora\.h|tools/provision\.cpp)$'

# Modules that must build without Qt (paths below src/velmora, no suffix):
# their header, source, private header and part sources.
qt_free=(gui/pages/screen/screencap_stream)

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

# Whether file `rel` may include velmora/`target` by the engine's folders.
family_allowed() {
  local rel=$1 target=$2 family
  for family in terminal camera; do
    if [[ $target == $family/* ]]; then
      [[ $rel == $family/* || $rel == gui/pages/$family/* ]] || return 1
    fi
  done
  case "$rel" in
    tools/*) [[ $target != host/* ]] ;;
    *) true ;;
  esac
}

# Whether gui/ file `rel` may include velmora/gui/... `target` by the
# desktop application's floors (the engine is open to all of them).
gui_allowed() {
  local rel=$1 target=$2
  case "$rel" in
    gui/toolkit/*) [[ $target == gui/toolkit/* || $target != gui/*/* ]] ;;
    gui/pages/*)
      local rest=${rel#gui/pages/} family=
      [[ $rest == */* ]] && family=${rest%%/*}
      [[ $target =~ ^gui/pages/[^/]+\.h$ || $target == gui/toolkit/* || $target == gui/device_page.h ]] ||
        [[ -n $family && $target == gui/pages/$family/* ]]
      ;;
    gui/device_tab/*) [[ $target != gui/window/* ]] ;;
    *) true ;;
  esac
}

while IFS= read -r hit; do
  rel=${hit%%:*}
  rel=${rel#./}
  target=${hit#*\"velmora/}
  target=${target%%\"*}
  allowed "$rel" "$target" || fail "$rel includes velmora/$target, above its layer"
  family_allowed "$rel" "$target" || fail "$rel includes velmora/$target, outside the folders that may use it"
  if [[ $rel == gui/* && $target == gui/* ]]; then
    gui_allowed "$rel" "$target" || fail "$rel includes velmora/$target, outside its floor of the desktop application"
  fi
done < <(grep -rE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"velmora/' --include='*.h' --include='*.cpp' .)

# Qt-free modules: no Qt header, directly.
for module in "${qt_free[@]}"; do
  for file in "$module".h "$module".cpp "$module"_p.h "$module"_*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r hit; do
      fail "Qt header in a Qt-free module: src/velmora/$file:$hit"
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file")
  done
done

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
