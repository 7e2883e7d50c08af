#!/usr/bin/env bash
# apt_source_entries_test.sh SCRIPT: the source entries set-up writes, from
# apt folders of each kind (one-line and deb822 files, mirrors, proxies, keys).
. "$(dirname "$0")/script_test.sh"
script=$1

# check NAME EXPECTED_STATUS EXPECTED_OUTPUT: runs the script on $work/apt.
check() {
  local output status
  output=$("$script" "$work/apt" bookworm "$work/apt/sources.list.d/own.sources" 2>&1)
  status=$?
  expect "$1" "$status" "$output" "$2" "$3"
}

# apt_folder LIST_CONTENT SOURCES_CONTENT: a fresh apt folder; empty content
# leaves that file out. The file the output is meant for always holds a stale
# entry that must be ignored.
apt_folder() {
  rm -rf "$work/apt"
  mkdir -p "$work/apt/sources.list.d"
  [ -z "$1" ] || printf '%s\n' "$1" >"$work/apt/sources.list"
  [ -z "$2" ] || printf '%s\n' "$2" >"$work/apt/sources.list.d/debian.sources"
  printf 'Types: deb-src\nURIs: http://stale.invalid/debian\nSuites: bookworm\nComponents: main\n' \
    >"$work/apt/sources.list.d/own.sources"
}

stanza() { # URI [KEY]
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main' "$1"
  [ $# -lt 2 ] || printf '\nSigned-By: %s' "$2"
}

apt_folder "" "Types: deb
# a comment inside the stanza
URIs: http://mirror.test/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.test/debian-security
Suites: bookworm-security
Components: main"
check "deb822 with key, updates and security left out" 0 \
  "$(stanza http://mirror.test/debian /usr/share/keyrings/debian-archive-keyring.gpg)"

apt_folder "# deb http://commented.test/debian bookworm main
deb [ arch=amd64 signed-by=/etc/keys/debian.gpg ] http://proxy.test:3142/debian bookworm main non-free # mirror
deb http://proxy.test:3142/debian bookworm-updates main
deb http://other.test/debian/ bookworm contrib" ""
check "one-line with options, a proxy and comments" 0 "$(stanza http://proxy.test:3142/debian)
Architectures: amd64
Signed-By: /etc/keys/debian.gpg"

apt_folder "deb http://a.test/debian bookworm main
deb http://a.test/debian/ bookworm main" "types: deb
uris: http://b.test/debian
 http://c.test/debian
suites: bookworm
components: main"
check "both formats, URIs continued, lower-case fields, one entry per mirror" 0 \
  "$(stanza http://a.test/debian)

$(stanza http://b.test/debian)

$(stanza http://c.test/debian)"

apt_folder "" "Types: deb
URIs: http://disabled.test/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://inline.test/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF
 -----END PGP PUBLIC KEY BLOCK-----"
check "disabled stanza skipped, inline key kept" 0 "$(stanza http://inline.test/debian)
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF
 -----END PGP PUBLIC KEY BLOCK-----"

# Enabled as apt reads it (checked with apt-get update --print-uris, apt
# 2.6): the words for false in any case and the numbers that are 0 switch a
# stanza off, anything else leaves it on; a value goes on over indented
# lines, and the last Enabled of a stanza counts.
while IFS='|' read -r value state; do
  apt_folder "deb http://on.test/debian bookworm main" "Types: deb
URIs: http://switch.test/debian
Suites: bookworm
Components: main
$(printf '%b' "$value")"
  expected=$(stanza http://on.test/debian)
  [ "$state" = off ] || expected+=$'\n\n'$(stanza http://switch.test/debian)
  check "$value: the stanza is $state" 0 "$expected"
done <<'END'
Enabled: no|off
Enabled: No|off
Enabled: NO|off
enabled: false|off
Enabled: FALSE|off
Enabled: off|off
Enabled: Off|off
Enabled: disable|off
Enabled: Disable|off
Enabled: without|off
Enabled: WITHOUT|off
Enabled: 0|off
Enabled: 00|off
Enabled: -0|off
Enabled: +00|off
Enabled: 0x0|off
Enabled: 0X00|off
Enabled:\t0\t|off
Enabled:\n no|off
Enabled: yes\nEnabled: no|off
Enabled: yes|on
Enabled: true|on
Enabled: on|on
Enabled: enable|on
Enabled: with|on
Enabled: 1|on
Enabled: 01|on
Enabled: 0x1|on
Enabled: 0x|on
Enabled: 08|on
Enabled: 2|on
Enabled: 0 0|on
Enabled: maybe|on
Enabled:|on
Enabled: no\n x|on
Enabled: no\nEnabled: yes|on
END

apt_folder "" "Types: deb
URIs: http://snapshot.test/archive/debian/20250520T000000Z
Suites: bookworm
Components: main
Check-Valid-Until: no
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Trusted: yes
X-Note: two
 lines"
check "deb822: every field of the entry carried over" 0 "$(stanza http://snapshot.test/archive/debian/20250520T000000Z)
Check-Valid-Until: no
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Trusted: yes
X-Note: two
 lines"

apt_folder "deb [trusted=yes check-valid-until=no arch=amd64,arm64 lang-=de,fr pdiffs=no inrelease-path=InRelease snapshot=yes] http://snapshot.test/debian bookworm main" ""
check "one-line: every option carried over as its field" 0 "$(stanza http://snapshot.test/debian)
Trusted: yes
Check-Valid-Until: no
Architectures: amd64 arm64
Languages-Remove: de fr
PDiffs: no
InRelease-Path: InRelease
Snapshot: yes"

apt_folder $'deb [signed-by=/etc/keys/debian.gpg] http://crlf.test/debian bookworm main\r' $'Types: deb\r\nURIs: http://crlf822.test/debian\r\nSuites: bookworm\r\nComponents: main\r\nCheck-Valid-Until: no\r'
check "files with CRLF line ends" 0 "$(stanza http://crlf.test/debian /etc/keys/debian.gpg)

$(stanza http://crlf822.test/debian)
Check-Valid-Until: no"

apt_folder "deb http://mirror.test/debian bookworm main
deb-src http://mirror.test/debian bookworm main" ""
check "the machine's own source entries suffice" 0 ""

apt_folder "deb http://mirror.test/debian bookworm-updates main
deb http://mirror.test/debian trixie main" ""
check "no entry for the main suite" 1 ""

apt_folder "" ""
check "no sources at all" 1 ""

exit $failed
