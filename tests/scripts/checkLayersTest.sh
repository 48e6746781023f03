#!/usr/bin/env bash
# scripts/check-layers on small trees: a tree whose arrows point down passes;
# an upward include, an upward link, a sideways include between two folders of
# one layer and a library folder without a layer each fail, naming the arrow;
# in a folder split into rooms, a header a room keeps to itself included by
# another room, a subfolder that is no room and a source outside the rooms fail.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers
work=$(mktemp -d /tmp/check-layers-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

# A tree of five folders: runtime, protocol, two folders of the live-model
# layer, and the handlers in two rooms.
make_tree() {
  local tree=$1
  rm -rf "$tree"
  mkdir -p "$tree"/common/codebase "$tree"/server/wexlCommon/frame "$tree"/server/liveModel "$tree"/server/redundancy \
    "$tree"/server/databaseHandler/dispatch "$tree"/server/databaseHandler/checks
  cat >"$tree/CMakeLists.txt" <<'CM'
set(FELDRUND_DIRS
  common/codebase
  server/wexlCommon
  server/liveModel
  server/redundancy
  server/databaseHandler)
CM
  echo 'add_library(feldrund_codebase STATIC log.cpp)' >"$tree/common/codebase/CMakeLists.txt"
  printf '#pragma once\n' >"$tree/common/codebase/log.h"
  printf '#include "log.h"\n' >"$tree/common/codebase/log.cpp"
  printf 'add_library(feldrund_wexlcommon STATIC msg.cpp)\ntarget_link_libraries(feldrund_wexlcommon PUBLIC\n  feldrund_codebase)\n' \
    >"$tree/server/wexlCommon/CMakeLists.txt"
  printf '#pragma once\n#include "log.h"\n' >"$tree/server/wexlCommon/frame/msg.h"
  printf '#include "msg.h"\n' >"$tree/server/wexlCommon/frame/msg.cpp"
  printf 'add_library(feldrund_livemodel STATIC live.cpp)\ntarget_link_libraries(feldrund_livemodel PUBLIC feldrund_wexlcommon)\n' \
    >"$tree/server/liveModel/CMakeLists.txt"
  printf '#pragma once\n' >"$tree/server/liveModel/live.h"
  printf '#include "live.h"\n#include "msg.h"\n' >"$tree/server/liveModel/live.cpp"
  printf 'add_library(feldrund_redundancy STATIC link.cpp)\n' >"$tree/server/redundancy/CMakeLists.txt"
  printf '#include "msg.h"\n' >"$tree/server/redundancy/link.cpp"
  printf 'add_library(feldrund_databasehandler STATIC)\nadd_subdirectory(dispatch)\n' \
    >"$tree/server/databaseHandler/CMakeLists.txt"
  printf 'target_link_libraries(feldrund_databasehandler PUBLIC feldrund_livemodel)\n' \
    >"$tree/server/databaseHandler/dispatch/CMakeLists.txt"
  printf '#pragma once\n' >"$tree/server/databaseHandler/checks/omcmsgvalidateBytes.h"
  printf '#include "omcmsgvalidateBytes.h"\n#include "msg.h"\n' >"$tree/server/databaseHandler/checks/check.cpp"
  printf '#include "live.h"\n' >"$tree/server/databaseHandler/dispatch/entry.cpp"
}

# case name | change to the tree | expected exit | text the failure names
expect() {
  local name=$1 change=$2 status=$3 text=$4 tree=$work/$1 output rc=0
  make_tree "$tree"
  (cd "$tree" && eval "$change")
  output=$("$check" "$tree" 2>&1) || rc=$?
  if [ "$rc" -ne "$status" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAIL $name: exit $rc (want $status), output: $output"
    failed=1
  else
    echo "ok   $name"
  fi
}

expect downward-only ':' 0 'every include and link points down, every room keeps its own headers'
expect upward-include 'echo "#include \"live.h\"" >>server/wexlCommon/frame/msg.cpp' 1 \
  'server/wexlCommon/frame/msg.cpp:2: includes live.h of server/liveModel'
expect upward-include-by-path 'echo "#include \"../liveModel/live.h\"" >>common/codebase/log.h' 1 \
  'common/codebase/log.h:2: includes ../liveModel/live.h of server/liveModel'
expect sideways-include 'echo "#include \"live.h\"" >>server/redundancy/link.cpp' 1 \
  'server/redundancy/link.cpp:2: includes live.h of server/liveModel'
expect upward-link 'printf "target_link_libraries(feldrund_codebase PUBLIC\n  # the protocol\n  feldrund_wexlcommon)\n" >>common/codebase/CMakeLists.txt' 1 \
  'common/codebase: feldrund_codebase links feldrund_wexlcommon of server/wexlCommon'
expect folder-without-layer 'mkdir -p server/extra && touch server/extra/CMakeLists.txt && sed -i "s|  server/databaseHandler)|  server/databaseHandler\n  server/extra)|" CMakeLists.txt' 1 \
  'server/extra: a library folder without a layer'
expect private-header-of-another-room 'echo "#include \"omcmsgvalidateBytes.h\"" >>server/databaseHandler/dispatch/entry.cpp' 1 \
  'server/databaseHandler/dispatch/entry.cpp:2: includes omcmsgvalidateBytes.h, kept to the room server/databaseHandler/checks'
expect folder-that-is-no-room 'mkdir server/databaseHandler/extra' 1 \
  'server/databaseHandler/extra: a room without an entry'
expect source-outside-the-rooms 'touch server/databaseHandler/loose.cpp' 1 \
  "server/databaseHandler/loose.cpp: outside the folder's rooms"
expect header-in-two-folders 'printf "#pragma once\n" >server/liveModel/msg.h' 1 \
  'msg.h: in both server/wexlCommon and server/liveModel'
exit $failed
