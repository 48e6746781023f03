#!/usr/bin/env bash
# An earlier release of the project, as an operator would have installed it:
#   earlierRelease.sh PROJECT_ROOT BUILD_DIR COMMIT
# prints the folder that holds the release's files (COMMIT's tree, taken from
# the project's git history) with its programs built in its own build/.
# The folder lies under BUILD_DIR (earlier-releases/COMMIT) and is made once:
# a later call for the same commit finds it built and prints it at once, so a
# test run builds an earlier release once, and only the programs its
# scripts/run starts or uses.
# Exits 77 (with the reason on standard error) where the project has no git
# history holding COMMIT (a shallow clone, files copied without git).
set -euo pipefail
root=$(cd "$1" && pwd)
build=$2
commit=$3

say() { echo "earlierRelease.sh: $*" >&2; }

if ! full=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}"); then
  say "the project's git history does not hold $commit (a shallow clone, or files without git)"
  exit 77
fi
base=$build/earlier-releases
folder=$base/${full:0:12}
if [ -f "$folder/.built" ]; then
  echo "$folder"
  exit 0
fi
mkdir -p "$base"
# One maker at a time; the next finds it built.
exec 9>"$base/.lock"
flock 9
if [ ! -f "$folder/.built" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  git -C "$root" archive --format=tar "$full" | tar -x -C "$folder"
  # What its scripts/run builds, into its own build folder.
  say "building $commit in $folder/build (once per build folder)"
  if ! FELDRUND_BUILD_DIR=$folder/build FELDRUND_CMAKE_ARGS='' "$folder/scripts/build" feldrund feldrund-installvault \
    feldrund-setpassword feldrund-migrate feldrundadm >"$folder/build.log" 2>&1; then
    say "the build of $commit failed:"
    tail -n 30 "$folder/build.log" >&2
    exit 1
  fi
  touch "$folder/.built"
fi
echo "$folder"
