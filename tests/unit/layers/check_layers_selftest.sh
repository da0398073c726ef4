#!/usr/bin/env bash
# check_layers.sh on a small tree holding one fault of each kind: every
# fault is named and the check fails; the same tree without them passes.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
v="$tree/src/velmora"
g="$v/gui"
mkdir -p "$v/util" "$v/cli" "$v/core" "$v/platform/posix" "$v/toolsdl" "$v/tools" "$v/host" "$v/terminal" "$v/camera" "$g/toolkit" "$g/window" "$g/device_tab" \
  "$g/pages/logcat" "$g/pages/files" "$g/pages/screen" \
  "$g/pages/terminal" "$g/pages/camera"
printf '#include "velmora/util/text.h"\n' >"$v/config.cpp"
printf '#include "velmora/core/handler.h"\n' >"$v/tools/provision.cpp"
# The engine's folders: a page's folder serves its page family; the tools
# sit below the host services, which sit below the page folders.
printf '#include "velmora/tools/tools.h"\n#include "velmora/util/text.h"\n' >"$v/terminal/local_terminal.cpp"
printf '#include "velmora/terminal/local_terminal.h"\n' >"$v/terminal/local_completion.cpp"
printf '#include "velmora/host/remote_deploy.h"\n#include "velmora/tools/tools.h"\n' >"$v/camera/remote_webcam.cpp"
printf '#include "velmora/tools/tools.h"\n' >"$v/host/shared_server.cpp"
printf '#include "velmora/terminal/local_completion.h"\n' >"$g/pages/terminal/local_shell_widget.cpp"
printf '#include "velmora/camera/remote_webcam.h"\n' >"$g/pages/camera/camera_stream.cpp"
printf '#ifdef _WIN32\n#endif\n' >"$v/platform/posix/ok.cpp"
printf 'void f() { run_upgrade([] {}); }\n' >"$v/cli/calls.cpp"
printf '#include "velmora/toolsdl/http.h"\n#include "velmora/util/json.h"\n' >"$v/toolsdl/toolsdl.cpp"
# What each floor of the desktop application may include.
printf '#include "velmora/gui/toolkit/qtutil.h"\n#include "velmora/gui/device_page.h"\n' >"$g/toolkit/theme.cpp"
printf '#include "velmora/gui/pages/logcat/logcat_panel.h"\n#include "velmora/gui/pages/adb_gate.h"\n' \
  >"$g/pages/logcat/logcat_panel.cpp"
printf '#include "velmora/gui/toolkit/prompter.h"\n#include "velmora/gui/device_page.h"\n' >>"$g/pages/logcat/logcat_panel.cpp"
printf '#include "velmora/core/handler.h"\n' >>"$g/pages/logcat/logcat_panel.cpp"
printf '#include "velmora/gui/pages/device_command_dispatcher.h"\n#include "velmora/gui/toolkit/qtutil.h"\n' \
  >"$g/pages/page_support.cpp"
printf '#include "velmora/gui/pages/files/file_browser.h"\n#include "velmora/gui/toolkit/qtutil.h"\n' \
  >"$g/device_tab/device_tab.cpp"
printf '#include "velmora/gui/device_tab/device_tab.h"\n#include "velmora/gui/pages/screen/mirror_panel.h"\n' \
  >"$g/window/main_window.cpp"
# Qt-free modules may use the standard library and the engine; other modules Qt.
printf '#include <vector>\n#include "velmora/platform/process.h"\n' >"$g/pages/screen/screencap_stream.h"
printf '#include <QWidget>\n' >"$g/pages/screen/mirror_panel.cpp"
out=$("$here/check_layers.sh" "$tree")
rc=$?
[ "$rc" -eq 0 ] || { echo "clean tree refused ($rc): $out"; exit 1; }

printf '#include "velmora/core/handler.h"\n' >"$v/tools.cpp"
printf '#include "velmora/config.h"\n' >"$v/util/text.cpp"
printf '#include "velmora/core/handler.h"\n' >"$v/tools/update.cpp"
printf '#include "velmora/host/shared_server.h"\n' >>"$v/tools/update.cpp"
printf '#include "velmora/camera/ffmpeg_tools.h"\n' >"$v/host/remote_deploy.cpp"
printf '#include "velmora/terminal/local_terminal.h"\n' >"$v/core/shell_session.cpp"
printf '#include "velmora/terminal/local_completion.h"\n' >"$v/cli/shell_commands.cpp"
printf '#include "velmora/camera/ffmpeg_tools.h"\n' >"$g/pages/terminal/local_shell_camera.cpp"
printf '#include "velmora/terminal/local_terminal.h"\n' >"$v/camera/ffmpeg_tools.cpp"
printf '#include "velmora/core/shell_options.h"\n' >"$v/toolsdl/sources.cpp"
printf '#include "velmora/util/text.h"\n' >"$v/platform/p.cpp"
printf '#include "velmora/cli/output.h"\n' >"$v/core/shell.cpp"
printf '#include "velmora/gui/toolkit/prompter.h"\n' >"$v/cli/x.cpp"
printf '  #  if defined(__APPLE__)\n#endif\n' >"$v/core/files.cpp"
printf '#elif defined(Q_OS_WIN)\n' >"$v/cli/out.cpp"
printf 'bool relaunch_on_exit() {\n' >"$v/cli/update.cpp"
printf '#include "velmora/gui/window/log_panel.h"\n' >"$g/toolkit/toast.cpp"
printf '#include "velmora/gui/pages/files/file_browser.h"\n' >"$g/pages/logcat/logcat_copy.cpp"
printf '#include "velmora/gui/device_tab/device_connect.h"\n' >"$g/pages/files/file_browser.h"
printf '#include "velmora/gui/window/main_window.h"\n' >"$g/pages/files/file_browser.cpp"
printf '#include "velmora/gui/pages/screen/display_wall.h"\n' >"$g/pages/report_dialog.h"
printf '#include "velmora/gui/window/live_devices.h"\n' >"$g/device_tab/device_tab_pages.cpp"
printf '#include <vector>\n  #  include <QImage>\n' >"$g/pages/screen/screencap_stream_decode.cpp"
printf '#include <QtCore/QString>\n' >>"$g/pages/screen/screencap_stream.h"
out=$("$here/check_layers.sh" "$tree")
rc=$?
[ "$rc" -eq 1 ] || { echo "faulty tree passed ($rc): $out"; exit 1; }
expected=(
  "tools.cpp includes velmora/core/handler.h"
  "util/text.cpp includes velmora/config.h"
  "tools/update.cpp includes velmora/core/handler.h, above its layer"
  "tools/update.cpp includes velmora/host/shared_server.h, outside the folders"
  "host/remote_deploy.cpp includes velmora/camera/ffmpeg_tools.h, outside the folders"
  "core/shell_session.cpp includes velmora/terminal/local_terminal.h, outside the folders"
  "cli/shell_commands.cpp includes velmora/terminal/local_completion.h, outside the folders"
  "gui/pages/terminal/local_shell_camera.cpp includes velmora/camera/ffmpeg_tools.h, outside the folders"
  "camera/ffmpeg_tools.cpp includes velmora/terminal/local_terminal.h, outside the folders"
  "toolsdl/sources.cpp includes velmora/core/shell_options.h"
  "platform/p.cpp includes velmora/util/text.h"
  "core/shell.cpp includes velmora/cli/output.h"
  "cli/x.cpp includes velmora/gui/toolkit/prompter.h"
  "outside the seam: src/velmora/core/files.cpp:1"
  "outside the seam: src/velmora/cli/out.cpp:1"
  "cli/ defines relaunch_on_exit"
  "gui/toolkit/toast.cpp includes velmora/gui/window/log_panel.h"
  "gui/pages/logcat/logcat_copy.cpp includes velmora/gui/pages/files/file_browser.h"
  "gui/pages/files/file_browser.h includes velmora/gui/device_tab/device_connect.h"
  "gui/pages/files/file_browser.cpp includes velmora/gui/window/main_window.h"
  "gui/pages/report_dialog.h includes velmora/gui/pages/screen/display_wall.h"
  "gui/device_tab/device_tab_pages.cpp includes velmora/gui/window/live_devices.h"
  "Qt-free module: src/velmora/gui/pages/screen/screencap_stream_decode.cpp:2"
  "Qt-free module: src/velmora/gui/pages/screen/screencap_stream.h:3"
  "layers: 24 problem(s)"
)
status=0
for e in "${expected[@]}"; do
  grep -qF -- "$e" <<<"$out" || { echo "not reported: $e"; status=1; }
done
((status)) && echo "$out"
exit $status
