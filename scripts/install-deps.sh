#!/usr/bin/env bash
# Installs the Debian 12 packages of the named sets of scripts/packages.txt (run, build,
# package, test); every set when none is named. Only what is missing is installed.
#   install-deps.sh [SET...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/packages.txt"
sets=("$@")
if [ ${#sets[@]} -eq 0 ]; then
    mapfile -t sets < <(sed -n 's/^\[\(.*\)\]\s*$/\1/p' "$list")
fi
for set in "${sets[@]}"; do
    grep -qx "\[$set\]" "$list" || { echo "install-deps.sh: no set '$set' in $list" >&2; exit 2; }
done
# The packages of the sets asked for: lines under their [set] headings, without comments.
mapfile -t packages < <(awk -v wanted=" ${sets[*]} " '
    /^\[.*\][[:space:]]*$/ { name = substr($1, 2, length($1) - 2); take = index(wanted, " " name " ") > 0; next }
    /^[[:space:]]*(#|$)/ { next }
    take { print $1 }' "$list")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
