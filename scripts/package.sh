#!/usr/bin/env bash
# Builds the Debian 12 package watchkeep_<version>_amd64.deb into dist/ (or the folder
# given) from the work tree as it stands, then checks it with lintian.
#   package.sh [OUTPUT_FOLDER]     (WATCHKEEP_JOBS: build jobs, default one per core)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$top/dist}" && cd "${1:-$top/dist}" && pwd)"
"$top/scripts/install-deps.sh" build package

# The one version, as the build files set it.
version="$(sed -n 's/^project(Watchkeep VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/watchkeep-$version"
mkdir -p "$src"
# The sources without build trees, packages or the repository itself.
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./dist --exclude=./obj-* \
    -cf - . | tar -C "$src" -xf -
cp -r "$top/packaging/debian" "$src/debian"
rm -f "$src/debian/control.in"

# Build-Depends are the build set of scripts/packages.txt.
build_depends="$(awk '/^\[/ { take = ($1 == "[build]"); next } /^[[:space:]]*(#|$)/ { next }
                      take && $1 != "build-essential" { print $1 }' "$top/scripts/packages.txt" |
                 paste -sd, - | sed 's/,/, /g')"
sed "s/@BUILD_DEPENDS@/$build_depends/" "$top/packaging/debian/control.in" > "$src/debian/control"

# The changelog carries the version; its date is the last commit's, so a rebuild of the
# same tree gives the same package.
when="$(git -C "$top" log -1 --format=%aD 2>/dev/null || date -R)"
cat > "$src/debian/changelog" <<CHANGELOG
watchkeep ($version) bookworm; urgency=medium

  * Watchkeep $version for Debian 12.

 -- Watchkeep developers <watchkeep@tavro-ostrel.example>  $when
CHANGELOG

echo "package.sh: building watchkeep_${version}_amd64.deb (a few minutes; output in $out/package-build.log)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=${WATCHKEEP_JOBS:-$(nproc)}" \
        dpkg-buildpackage -b -us -uc >"$out/package-build.log" 2>&1); then
    tail -n 40 "$out/package-build.log" >&2
    exit 1
fi
# The debug symbols go beside it, for reading a crash log's stacks.
cp "$work/watchkeep_${version}_amd64.deb" "$work"/watchkeep-dbgsym_"${version}"_amd64.*deb "$out/"
deb="$out/watchkeep_${version}_amd64.deb"
echo "package.sh: $deb"

# lintian: errors fail the package; warnings are shown.
if ! lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"; then
    echo "package.sh: lintian found errors in $deb" >&2
    exit 1
fi
