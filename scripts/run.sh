#!/usr/bin/env bash
# Sets up, builds build/ and starts the player on the 3D demo: the fixture
# engine's room, redrawn by the player, wide-screen, with modern controls
# (W and S walk, the mouse looks around, Esc ends):
#   scripts/run.sh              the 3D demo in a window (Esc or closing the window ends it)
#   scripts/run.sh ARGS...      the player with ARGS instead
# Without a display the demo runs headless for a few seconds: a test script
# walks, looks around and types Esc.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" build
if [ "$#" -gt 0 ]; then
    exec "$repo/build/halverd" "$@"
fi
# Modern controls on (the OpenGL view and wide-screen are on by default).
export VRK_MODERN="${VRK_MODERN:-1}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the 3D demo runs headless for 5 seconds" >&2
    VRK_SCRIPT="${VRK_SCRIPT:-1:hdown:11;2:hup:11;2.5:look:-200,0;3:hdown:11;3.5:hup:11;5:key:01}" \
        exec "$repo/build/halverd" --headless --game room --root "$repo/build/room" TORQUE.EXE
fi
exec "$repo/build/halverd" --game room --root "$repo/build/room" TORQUE.EXE
