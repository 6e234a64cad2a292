#!/usr/bin/env bash
# Installs what is needed, builds, and starts Watchkeep on its default drop folder
# (the corbeck folder of the Wine C: drive, or $WATCHKEEP_DROP_FOLDER).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
exec "${WATCHKEEP_BUILD_DIR:-$top/build}/watchkeep"
