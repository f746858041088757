#!/usr/bin/env bash
# Sets up, builds build/ and starts the player on the demo:
#   scripts/run.sh              the demo in a window (Esc or closing the window ends it)
#   scripts/run.sh ARGS...      the player with ARGS instead
# Without a display the demo runs headless for a few seconds, with Esc typed
# by a test script.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" build
if [ "$#" -gt 0 ]; then
    exec "$repo/build/halverd" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the demo runs headless for 5 seconds" >&2
    VRK_SCRIPT="${VRK_SCRIPT:-5:key:01}" exec "$repo/build/halverd" --headless --game demo --root "$repo/build/dos" DEMO.COM
fi
exec "$repo/build/halverd" --game demo --root "$repo/build/dos" DEMO.COM
