#!/usr/bin/env bash
# check_includes_test.sh SCRIPT: the include checker on small trees, one
# allowed or forbidden include each.
. "$(dirname "$0")/script_test.sh"
script=$1

# check NAME STATUS EXPECTED_LINE FILE CONTENT [FILE CONTENT...]: a tree of
# a few real headers plus the given files; EXPECTED_LINE is the checker's
# whole report (empty: none).
check() {
  local name=$1 status=$2 expected=$3 output actual
  shift 3
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  for f in platform/kit/kit.h spray/encode.h spray/limits.h agent/base/log.h agent/game/hashes.h \
           monitor/watch.h tests/support/fixture.h tests/sync/sync_fixture.h resources/kestrava_version.h.in \
           agent/one.h agent/two.h; do
    mkdir -p "$work/tree/$(dirname "$f")"
    echo "#pragma once" >"$work/tree/$f"
  done
  while [ $# -gt 0 ]; do
    mkdir -p "$work/tree/$(dirname "$1")"
    printf '%s\n' "$2" >"$work/tree/$1"
    shift 2
  done
  output=$("$script" "$work/tree" 2>/dev/null)
  actual=$?
  expect "$name" "$actual" "$output" "$status" "$expected"
}

game_rule='rule 4: agent/game/ includes agent/base/, platform/kit/, spray/limits.h'
check "downward include" 0 "" spray/encode.cpp '#include "platform/kit/kit.h"'
check "upward include, its line" 1 "platform/kit/kit.cpp:3: \"spray/encode.h\" breaks rule 1: platform/kit/ includes nothing of the project" \
  platform/kit/kit.cpp $'#include <vector>\n\n#include "spray/encode.h"'
check "the one header a rule names" 0 "" agent/game/hashes.cpp '#include "spray/limits.h"'
check "another header of that folder" 1 "agent/game/hashes.cpp:1: \"spray/encode.h\" breaks $game_rule" \
  agent/game/hashes.cpp '#include "spray/encode.h"'
check "the monitor shares nothing" 1 "monitor/watch.cpp:1: \"agent/base/log.h\" breaks rule 9: monitor/ includes nothing of the project" \
  monitor/watch.cpp '#include "agent/base/log.h"'
check "generated header where allowed" 0 "" sync/http_client.cpp '#include "kestrava_version.h"'
check "generated header elsewhere" 1 "agent/base/log.cpp:1: \"kestrava_version.h\" breaks rule 3: agent/base/ includes nothing of the project" \
  agent/base/log.cpp '#include "kestrava_version.h"'
check "test of a module with a shared fixture" 0 "" tests/game/hashes_test.cpp \
  $'#include "agent/game/hashes.h"\n#include "agent/base/log.h"\n#include "tests/support/fixture.h"'
check "test reaching into another test folder" 1 \
  "tests/game/hashes_test.cpp:1: \"tests/sync/sync_fixture.h\" breaks rule 11: tests/game/ includes tests/support/, agent/game/, agent/base/, platform/kit/, spray/limits.h" \
  tests/game/hashes_test.cpp '#include "tests/sync/sync_fixture.h"'
check "end-to-end test reaching the monitor" 0 "" tests/end_to_end/end_to_end_test.cpp '#include "monitor/watch.h"'
check "worker test reaching the monitor" 1 \
  "tests/agent/agent_test.cpp:1: \"monitor/watch.h\" breaks rule 11: tests/agent/ includes tests/support/, agent/ (worker), agent/base/, agent/game/, sync/" \
  tests/agent/agent_test.cpp '#include "monitor/watch.h"'
check "two files including each other" 1 \
  "agent/one.cpp:1: includes run in a circle: agent/one.cpp:1 -> agent/two.cpp:1 and back: rule 14: no file's includes lead back to it" \
  agent/one.cpp '#include "agent/two.h"' agent/two.cpp '#include "agent/one.h"'
check "angle brackets reach the project too" 1 \
  "platform/kit/kit.cpp:1: <agent/base/log.h> breaks rule 1: platform/kit/ includes nothing of the project" \
  platform/kit/kit.cpp '#include <agent/base/log.h>'
check "a generated header in angle brackets" 1 \
  "agent/base/log.cpp:1: <kestrava_version.h> breaks rule 3: agent/base/ includes nothing of the project" \
  agent/base/log.cpp '#include <kestrava_version.h>'
check "system headers are not the project's" 0 "" platform/kit/kit.cpp $'#include <vector>\n#include <windows.h>'
check "no space after include, and the digraph" 1 \
  "monitor/watch.cpp:1: \"agent/base/log.h\" breaks rule 9: monitor/ includes nothing of the project
monitor/watch.cpp:2: <sync/a.h> breaks rule 9: monitor/ includes nothing of the project" \
  monitor/watch.cpp $'#include"agent/base/log.h"\n%:  include<sync/a.h>' sync/a.h '#pragma once'
check "a file of another extension" 1 "platform/kit/kit.inl:2: \"spray/encode.h\" breaks rule 1: platform/kit/ includes nothing of the project" \
  platform/kit/kit.inl $'#pragma once\n#include "spray/encode.h"'
check "a file of any extension that is included" 1 \
  "agent/base/codes.tbl:1: \"spray/encode.h\" breaks rule 3: agent/base/ includes nothing of the project" \
  agent/base/log.cpp '#include "agent/base/codes.tbl"' agent/base/codes.tbl '#include "spray/encode.h"'
check "a circle through a second .cpp of a header" 1 \
  "agent/game/spray_index_text.cpp:2: includes run in a circle: agent/game/spray_index_text.cpp:2 -> agent/game/steam.cpp:2 and back: rule 14: no file's includes lead back to it" \
  agent/game/steam.h '#pragma once' agent/game/spray_index.h '#pragma once' \
  agent/game/steam.cpp $'#include "agent/game/steam.h"\n#include "agent/game/spray_index.h"' \
  agent/game/spray_index_text.cpp $'#include "agent/game/spray_index.h"\n#include "agent/game/steam.h"'
check "a .cpp named after no header is one of its own" 0 "" \
  agent/two.cpp '#include "agent/one.h"' agent/main.cpp $'#include "agent/one.h"\n#include "agent/two.h"'
check "an include of no file" 1 "sync/a.cpp:1: \"sync/missing.h\" is no file of the project" sync/a.cpp '#include "sync/missing.h"'
check "a folder no rule covers" 1 "tools/a.cpp:1: no rule covers this folder" tools/a.cpp '#include "spray/encode.h"'
check "build folders are not read" 0 "" build/x/a.cpp '#include "spray/encode.h"'

exit $failed
