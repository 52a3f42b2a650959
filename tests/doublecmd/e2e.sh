#!/usr/bin/env bash
# End-to-end check of a native packer plugin inside a real Double Commander,
# driven through its keyboard on a private Xvfb display with a small window
# manager.
#
#   tests/doublecmd/e2e.sh PLUGIN_SO CRUNCHED_FILE EXPECTED_FILE ARTIFACT_DIR [MODE]
#   tests/doublecmd/e2e.sh PLUGIN_SO SOURCE_FILE - ARTIFACT_DIR pack|pack-folder|pack-two
#   tests/doublecmd/e2e.sh PLUGIN_SO CRUNCHED_FILE - ARTIFACT_DIR copy-in|replace
#   tests/doublecmd/e2e.sh PLUGIN_SO SOURCE_FILE - ARTIFACT_DIR configure-ok|configure-cancel
#
# The plugin is registered for the extension "pp" in a private configuration,
# the crunched file is put alone in the left panel (as NAME.pp) and opened as
# an archive (End, Enter), and its one entry is copied (End, F5, Enter) to the
# empty right panel.
#
# MODE copy (the default): the file that appears in the right panel must be
#   named after the crunched file without its last extension and hold exactly
#   the bytes of EXPECTED_FILE.
# MODE damaged: the archive opens but the copy fails: Double Commander must
#   show its error dialog, and after it is dismissed no destination file may
#   remain.
# MODE refused: the plugin refuses to open the file: Double Commander must
#   show its error dialog instead of an archive listing.
# MODE pack: SOURCE_FILE is put alone in the left panel, selected and packed
#   with the plugin's packer (Alt+F5, packer "pp", Enter) into the right
#   panel: exactly one file, NAME.pp, must appear there, and the plugin's own
#   ppLoadFile must decrunch it to the bytes of SOURCE_FILE.
# MODE pack-folder: a folder holding SOURCE_FILE is selected and packed the
#   same way. For a packer that takes no folders the host ticks "Put in the
#   TAR archive first" and greys it out, so the plugin gets one file, a tar
#   of the folder: folder.tar.pp must appear and decrunch to a tar holding
#   folder/NAME with the bytes of SOURCE_FILE.
# MODE pack-two: SOURCE_FILE and a copy of it are selected and packed into
#   one archive (the host's "one archive per file" unticked): the host must
#   show its error for the plugin's refusal and no file may appear on the
#   right.
# MODE by-content: the crunched file is put in the left panel as NAME.bin,
#   an extension the plugin is not registered for, and opened with Ctrl+PgDn
#   (the host asks the plugins that detect by content); its entry is then
#   copied out and checked as in copy mode.
# MODE listing: the crunched file is given a known modification time (in a
#   zone that is not UTC) and mode 640; the row the host lists for the entry
#   (read through the clipboard with Mark > Copy all shown columns) must
#   show the decrunched size, the crunched file's time to the second and its
#   permissions, as the host shows them for the crunched file itself.
# MODE copy-in: with the archive open on the left, other.txt is copied into
#   it from the right panel (F5): the plugin must refuse with a message box
#   titled "vormex", then the host shows its error; the archive must be left
#   byte for byte, with no other file beside it.
# MODE replace: CRUNCHED_FILE has the fast table (9 9 9 9); a file named
#   like the entry, with other text, is copied into the open archive and the
#   host's overwrite question is answered Overwrite: the archive must
#   decrunch to the new text and keep the table of the image it replaced.
# MODE search-text: Find Files (Alt+F7) looks inside archives for a word of
#   EXPECTED_FILE that neither the crunched bytes nor a file name hold; a
#   second crunched file, whose text lacks the word, lies beside it. Exactly
#   one file must be found, and "Go to file" must lead into the archive,
#   onto its entry.
# MODE configure-ok, configure-cancel: SOURCE_FILE is packed as in pack
#   mode, from a wcx.ini holding another plugin's section and the plugin's
#   own (good, level 5). In the pack dialog Configure (Alt+F) must show the
#   plugin's dialog "vormex options"; configure-ok picks the first table
#   (Fast) and level 1 with the keyboard and presses OK, after which wcx.ini
#   holds efficiency=fast and level=1 and the other section as it was, and
#   the archive is the image of ppCrunchBuffer for that table and level;
#   configure-cancel moves both lists and presses Escape, after which
#   wcx.ini is byte for byte as before and the archive is the image for
#   good at level 5.
# In every mode Double Commander must still be running at the end and must
# not have caught an exception (a crash inside the plugin). EXPECTED_FILE is
# read in the copy, by-content, listing and search-text modes only ("-" will
# do otherwise).
#
# ARTIFACT_DIR receives 1-listing.png (the archive open in the left panel, or
# the error on opening; in the pack modes the pack dialog), 2-after-copy.png
# (after the copy or the packing, or its error dialog; the search's results),
# 3-*.png and 4-*.png where a mode meets more dialogs (the overwrite
# question, the plugin's message and the host's error, the options dialog
# and the choices made in it), doublecmd.log,
# doublecmd.err when it caught an exception, doublecmd.xml (the configuration
# written), xvfb.log, display.log (the X sockets and processes when the display
# was proved, and again when a step around it failed), steps.log and
# result.txt, wm.log; doublecmd-1.err and doublecmd-1.log when the host
# faulted in its own start-up and was started again (see own_start_fault).
# Exit status 0 on pass; 1 with one line "FAIL: reason" on stderr; 2 for
# wrong usage or a missing tool. A run takes about 7 s and at most 100 s.
#
# Environment: E2E_ENTRY_NAME overrides the expected destination name ("*"
# accepts any single file); E2E_PACKER_FLAGS puts another capability word in
# the host's configuration than the plugin's own (to see a case fail, e.g.
# 81, without text search, for search-text); E2E_KEEP=1 keeps the scratch
# folder.
set -uo pipefail

usage() {
  echo "usage: $0 PLUGIN_SO CRUNCHED_FILE EXPECTED_FILE ARTIFACT_DIR [copy|damaged|refused]" >&2
  echo "       $0 PLUGIN_SO CRUNCHED_FILE EXPECTED_FILE ARTIFACT_DIR by-content|listing|search-text" >&2
  echo "       $0 PLUGIN_SO SOURCE_FILE - ARTIFACT_DIR pack|pack-auto|pack-folder|pack-two" >&2
  echo "       $0 PLUGIN_SO CRUNCHED_FILE - ARTIFACT_DIR copy-in|replace" >&2
  echo "       $0 PLUGIN_SO SOURCE_FILE - ARTIFACT_DIR configure-ok|configure-cancel" >&2
  exit 2
}
if [ $# -lt 4 ] || [ $# -gt 5 ]; then usage; fi
plugin_arg=$1 crunched_arg=$2 expected_arg=$3 artifacts=$4 mode=${5:-copy}
case $mode in
  copy | damaged | refused | by-content | listing | copy-in | replace | search-text) ;;
  pack | pack-auto | pack-folder | pack-two | configure-ok | configure-cancel) ;;
  *) usage ;;
esac

# Without the desktop tools the case cannot run at all: status 77, which CTest
# counts as skipped unless the build asks for these tests (make test does).
# The modes that read what the panel shows do it through the clipboard.
needed="Xvfb xdpyinfo xprop evilwm doublecmd xdotool import cmp md5sum python3 ss"
case $mode in listing | search-text) needed="$needed xclip" ;; esac
for tool in $needed; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "SKIP: $tool is not installed (tools/install-deps.sh)" >&2
    exit 77
  }
done

# One case at a time on the whole machine, also across build trees: the cases
# wait on what their screens show and would slow each other down. The lock
# sits beside the X sockets, which every server on the machine shares whatever
# TMPDIR says. No process started here inherits its descriptor (9>&-), so a
# process that outlived its case cannot hold the next one back.
exec 9>/tmp/vormex-doublecmd-e2e.lock
flock -w 120 9 || {
  echo "FAIL: another Double Commander case held the lock for 120 s" >&2
  exit 1
}

mkdir -p "$artifacts" || exit 2
artifacts=$(cd "$artifacts" && pwd)
rm -f "$artifacts"/[0-9]-*.png "$artifacts"/{display.log,doublecmd.err,doublecmd.log,doublecmd.xml,steps.log,result.txt,xvfb.log,wm.log,doublecmd-1.err,doublecmd-1.log}

started=$(date +%s)
deadline=$((started + 100))
fail() {
  echo "FAIL: $*" >&2
  echo "FAIL: $*" >"$artifacts/result.txt"
  exit 1
}
step() { echo "$(($(date +%s) - started)) s: $*" >>"$artifacts/steps.log"; }
in_time() { [ "$(date +%s)" -lt "$deadline" ] || fail "overall limit of 100 s reached ($1)"; }

[ -f "$plugin_arg" ] || fail "plugin $plugin_arg does not exist"
[ -f "$crunched_arg" ] || fail "crunched file $crunched_arg does not exist"
case $mode in
  copy | by-content | listing | search-text)
    [ -f "$expected_arg" ] || fail "expected file $expected_arg does not exist"
    ;;
esac
plugin=$(readlink -f "$plugin_arg")

# --- scratch folders, the case's processes and cleanup -------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vormex-e2e.XXXXXX") || exit 2
xvfb_pid="" wm_pid="" dc_pid="" display_number=""
# Xvfb and the host are started with VORMEX_E2E_CASE=$work in their
# environment, which everything they start inherits; that is how the cleanup
# finds the host's children too, whatever process group they chose.
case_pids() { # $1: the marker's value ("" for any case); never this shell
  python3 - "$$" "${1-}" <<'EOF'
import os, sys
shell, value = int(sys.argv[1]), sys.argv[2].encode()
skip, pid = {shell}, os.getpid()
while pid > 1:  # this scan and the shells above it
    skip.add(pid)
    with open("/proc/%d/stat" % pid) as f:
        pid = int(f.read().rsplit(")", 1)[1].split()[1])
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) in skip:
        continue
    try:
        with open("/proc/%s/environ" % entry, "rb") as f:
            env = f.read().split(b"\0")
    except OSError:
        continue
    for var in env:
        if var.startswith(b"VORMEX_E2E_CASE=") and (not value or var[16:] == value):
            print(entry)
EOF
}
describe_pids() { # pid, state and command of each process given
  local pid
  for pid in "$@"; do ps -o pid=,stat=,args= -p "$pid" 2>/dev/null; done | cut -c1-160 | tr '\n' ';'
}
# shellcheck disable=SC2317 # the functions below are called by name
# TERM, then KILL after $2 tenths of a second, the processes that $1 lists,
# until it lists none; returns 1 when some survive KILL for 2 s. Sets
# ended_by to what it took.
end_processes() {
  local pids round
  ended_by=nothing
  for round in $(seq $(($2 + 20))); do
    pids=$($1)
    [ -z "$pids" ] && return 0
    ended_by=TERM
    [ "$round" -gt "$2" ] && ended_by=KILL
    if [ "$round" -eq 1 ]; then
      # shellcheck disable=SC2086 # one pid a word
      kill $pids 2>/dev/null
    elif [ "$round" -gt "$2" ]; then
      # shellcheck disable=SC2086
      kill -9 $pids 2>/dev/null
    fi
    sleep 0.1
  done
  [ -z "$($1)" ]
}
host_pids() { # every process of the case but its Xvfb and window manager
  case_pids "$work" | grep -vx -e "${xvfb_pid:-none}" -e "${wm_pid:-none}"
}
wm_pids() { [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null && echo "$wm_pid"; }
xvfb_pids() { [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null && echo "$xvfb_pid"; }
x_listeners() { # the listening X sockets of display $1, with their owners
  ss -xlpn 2>/dev/null | grep -E "[@ ]/tmp/\.X11-unix/X$1 " || true
}
# shellcheck disable=SC2317 # called from the EXIT trap
cleanup() {
  local status=$? left_over=""
  # A second signal (a killed ctest sends one to the whole group) must not
  # cut the cleanup short and leave the case's Xvfb behind.
  trap '' INT TERM HUP
  # The host and its children first, then the window manager, then Xvfb, which
  # removes its sockets on TERM. Without its display the host hangs on TERM,
  # hence the KILL after 3 s.
  # shellcheck disable=SC2046 # one pid a word
  end_processes host_pids 30 || left_over="host: $(describe_pids $(host_pids))"
  local host_end=$ended_by
  end_processes wm_pids 30 || left_over="$left_over window manager: $(describe_pids "$wm_pid")"
  local wm_end=$ended_by
  end_processes xvfb_pids 50 || left_over="$left_over Xvfb: $(describe_pids "$xvfb_pid")"
  step "cleanup: the host's processes ended by $host_end, the window manager by $wm_end, Xvfb by $ended_by"
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  [ -n "$dc_pid" ] && wait "$dc_pid" 2>/dev/null
  # A killed Xvfb leaves its socket file behind (the next server on the
  # number would replace it); a listener there now is another server's.
  if [ -n "$display_number" ] && [ -z "$left_over" ] && [ -z "$(x_listeners "$display_number")" ]; then
    rm -f "/tmp/.X11-unix/X$display_number"
  fi
  [ -f "$work/xvfb.log" ] && cp "$work/xvfb.log" "$artifacts/xvfb.log"
  [ -f "$work/wm.log" ] && cp "$work/wm.log" "$artifacts/wm.log"
  if [ "${E2E_KEEP:-0}" = 1 ]; then
    echo "scratch folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  if [ -n "$left_over" ]; then
    echo "FAIL: cleanup: still running after KILL: $left_over" >&2
    echo "FAIL: cleanup: still running after KILL: $left_over" >>"$artifacts/result.txt"
    exit 1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

left=$work/left right=$work/right cfg=$work/cfg home=$work/home
mkdir -p "$left" "$right" "$cfg" "$home" "$work/tmp" "$work/run"
chmod 700 "$work/run"
stale=$(case_pids "")
# shellcheck disable=SC2086
[ -z "$stale" ] || step "processes of an earlier case still running: $(describe_pids $stale)"

# The host picks the plugin for a file by its extension; by-content gives
# it one the plugin is not registered for.
base=$(basename "$crunched_arg")
case $mode in
  pack | pack-auto | configure-*) cp "$crunched_arg" "$left/$base" ;;
  pack-folder) mkdir "$left/folder" && cp "$crunched_arg" "$left/folder/$base" ;;
  pack-two) cp "$crunched_arg" "$left/$base" && cp "$crunched_arg" "$left/second-$base" ;;
  by-content)
    base=${base%.pp}.bin
    cp "$crunched_arg" "$left/$base"
    ;;
  *)
    case $base in *.pp) ;; *) base=$base.pp ;; esac
    cp "$crunched_arg" "$left/$base"
    ;;
esac
if [ -n "${E2E_ENTRY_NAME+set}" ]; then
  entry_name=$E2E_ENTRY_NAME
else
  entry_name=${base%.*}
fi
case $mode in
  listing)
    # Local time in a zone whose offset has half an hour: a time taken for
    # UTC, or the other way round, lists 5:30 h off. The odd second catches a
    # time kept in steps of 2 s, as DOS dates are.
    export TZ=Asia/Kolkata
    [ "$(date +%z)" = +0530 ] || fail "the zone $TZ is not installed (tzdata): the case could not tell local time from UTC"
    if ! touch -d '2001-06-20 13:33:07' "$left/$base" || ! chmod 640 "$left/$base"; then
      fail "cannot set the crunched file's time and mode"
    fi
    ;;
  copy-in)
    printf 'other.txt: a file that is copied into the open archive.\n' >"$right/other.txt"
    cp "$right/other.txt" "$work/other.txt"
    ;;
  replace)
    # Other text under the entry's name, long enough to be crunched with
    # matches.
    for line in $(seq 24); do
      printf 'Line %d of the text that replaces the entry; each line says the same.\n' "$line"
    done >"$right/$entry_name"
    cp "$right/$entry_name" "$work/new-text"
    ;;
esac

# --- configuration ----------------------------------------------------------------
# The packer flags are the plugin's own capability word, which is what the host
# records when a plugin is added through its settings; asking for it here also
# proves that the library loads and exports the entry point.
flags=$(python3 - "$plugin" 2>"$work/caps.err" <<'EOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.GetPackerCaps.restype = ctypes.c_int
print(lib.GetPackerCaps())
EOF
) || fail "plugin cannot be loaded or has no GetPackerCaps: $(tail -n 1 "$work/caps.err")"
if [ -n "${E2E_PACKER_FLAGS-}" ]; then
  [[ $E2E_PACKER_FLAGS =~ ^[0-9]+$ ]] || fail "E2E_PACKER_FLAGS is not a number: '$E2E_PACKER_FLAGS'"
  step "packer flags $E2E_PACKER_FLAGS forced in place of the plugin's own $flags"
  flags=$E2E_PACKER_FLAGS
fi

# The panels show dates in full, to the second, and sizes in bytes, for the
# modes that read a row; the Find Files dialog has no menu bar, whose Action
# menu would take Alt+A from "Search in archives".
xml_escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
cat >"$cfg/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <Behaviours>
    <DateTimeFormat>yyyy-mm-dd hh:nn:ss</DateTimeFormat>
    <FileSizeFormat>1</FileSizeFormat>
  </Behaviours>
  <FileOperations>
    <ShowMenuBarInFindFiles>False</ShowMenuBarInFindFiles>
  </FileOperations>
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>pp</ArchiveExt>
        <Path>$(xml_escape "$plugin")</Path>
        <Flags>$flags</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
EOF
cp "$cfg/doublecmd.xml" "$artifacts/doublecmd.xml"
step "configuration written, packer flags $flags"
# pack-auto: the packing options in the host's INI file, which the host
# names to the plugin through PackSetDefaultParams: the table chosen for
# each file.
if [ "$mode" = pack-auto ]; then
  printf '[vormex]\nefficiency=auto\nlevel=9\n' >"$cfg/wcx.ini"
  step "wcx.ini: efficiency=auto, level=9"
fi
# configure-*: options other than the defaults, beside another plugin's
# section that the dialog must leave alone.
if [[ $mode == configure-* ]]; then
  printf '[otherpacker]\nsetting=kept\nlist=a, b\n\n[vormex]\nefficiency=good\nlevel=5\n' >"$cfg/wcx.ini"
  step "wcx.ini: [otherpacker], [vormex] efficiency=good, level=5"
fi

# --- the plugin's own functions ----------------------------------------------------
# Decrunches $1 with the plugin's ppLoadFile into the file $2 (given $3,
# what the tar member $3 of the decrunched bytes holds); false, with the
# reason in $work/decrunch.out, when it cannot.
decrunch_to() {
  python3 - "$plugin" "$1" "$2" "${3-}" >"$work/decrunch.out" 2>&1 <<'EOF'
import ctypes, io, sys, tarfile
lib = ctypes.CDLL(sys.argv[1])
buffer, size = ctypes.POINTER(ctypes.c_ubyte)(), ctypes.c_uint32()
result = lib.ppLoadFile(sys.argv[2].encode(), ctypes.byref(buffer), ctypes.byref(size))
if result != 0:
    sys.exit("ppLoadFile: %d" % result)
data = ctypes.string_at(buffer, size.value)
lib.ppFreeBuffer(buffer, 0)
if sys.argv[4]:
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        data = tar.extractfile(sys.argv[4]).read()
open(sys.argv[3], "wb").write(data)
EOF
}
# The image that the plugin's ppCrunchBuffer makes of the file $1 with the
# table $2 (PP_EFFICIENCY_*) at level $3, written to $4; with the table
# "chosen", ppCrunchBufferWidths's image with null widths, in the table it
# chooses for the file. False, with the reason in $work/crunch.out, when it
# fails.
crunch_image() {
  python3 - "$plugin" "$@" >"$work/crunch.out" 2>&1 <<'EOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
source = open(sys.argv[2], "rb").read()
bound = lib.ppCrunchBound(len(source))
image, length = ctypes.create_string_buffer(bound), ctypes.c_uint32()
if sys.argv[3] == "chosen":
    name = "ppCrunchBufferWidths"
    result = lib.ppCrunchBufferWidths(source, len(source), image, bound, ctypes.byref(length),
                                      None, int(sys.argv[4]), None, None)
else:
    name = "ppCrunchBuffer"
    result = lib.ppCrunchBuffer(source, len(source), image, bound, ctypes.byref(length),
                                int(sys.argv[3]), int(sys.argv[4]), None, None)
if result != 0:
    sys.exit("%s: %d" % (name, result))
open(sys.argv[5], "wb").write(image.raw[:length.value])
EOF
}
widths_of() { od -An -tu1 -j4 -N4 "$1" | xargs; } # bytes 4 to 7 of an image

# search-text: a second crunched file whose text lacks the word, and the
# word: the longest of EXPECTED_FILE, seven letters or more, that appears
# in neither crunched file, nor in the second text, nor in a name, in any
# case (the search ignores case). Only the decrunched entry holds it.
if [ "$mode" = search-text ]; then
  printf 'The second crunched file: a short text that holds none of the words looked for.\n' >"$work/other.txt"
  crunch_image "$work/other.txt" 0 9 "$left/other.pp" ||
    fail "the second crunched file cannot be made: $(tail -n 1 "$work/crunch.out")"
  word=$(python3 - "$expected_arg" "$left/$base" "$left/other.pp" "$work/other.txt" "$left" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read()
elsewhere = b"\0".join(open(path, "rb").read() for path in sys.argv[2:5]) + sys.argv[5].encode()
elsewhere = elsewhere.lower()
words = [w for w in re.findall(rb"[A-Za-z]{7,}", text) if w.lower() not in elsewhere]
if words:
    print(max(words, key=len).decode())
EOF
  )
  [ -n "$word" ] || fail "no word of $expected_arg is absent from the crunched bytes: the search could not tell"
  step "search-text: the word '$word', beside other.pp"
fi

# --- display --------------------------------------------------------------------------
x_state() { # what the machine's X sockets and the case's processes look like
  {
    echo "--- $1 ($(date +%T.%N | cut -c1-12)), DISPLAY=${DISPLAY-}, Xvfb $xvfb_pid, host ${dc_pid:-none}"
    ls -la --time-style=+%T.%N /tmp/.X11-unix/ 2>&1
    ss -xlpn 2>&1 | grep -F /tmp/.X11-unix/
    # shellcheck disable=SC2046 # one pid a word
    describe_pids $(case_pids "") | tr ';' '\n'
    echo
  } >>"$artifacts/display.log"
}
display_fail() {
  x_state "failed: $1"
  fail "display${DISPLAY:+ $DISPLAY}: $1 (see $artifacts/display.log)"
}
# Xvfb takes the first display number whose sockets it can bind and writes
# it, with a newline, once it accepts clients. -noreset: by default Xvfb
# resets whenever its last client leaves, and the reset drops every
# connection it has accepted but not yet set up; the host, connecting while
# the probe below or an xdotool poll disconnects, was then refused its
# display ("cannot open display").
unset DISPLAY
VORMEX_E2E_CASE=$work Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp \
  3>"$work/display" 9>&- </dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  # read succeeds on a whole line only
  read -r display_number <"$work/display" && break
  display_number=""
  kill -0 "$xvfb_pid" 2>/dev/null || display_fail "Xvfb ended before it reported a display: $(tail -n 1 "$work/xvfb.log")"
  sleep 0.1
done
[[ $display_number =~ ^[0-9]+$ ]] || display_fail "Xvfb reported no display number within 10 s ('$display_number')"
DISPLAY=:$display_number
export DISPLAY
step "Xvfb $xvfb_pid reported $DISPLAY"
# The display is usable when its sockets are this Xvfb's and a client gets
# through to it.
kill -0 "$xvfb_pid" 2>/dev/null || display_fail "Xvfb ended after it reported the display"
x_listeners "$display_number" | grep -q "pid=$xvfb_pid," ||
  display_fail "no socket of the display belongs to Xvfb $xvfb_pid"
timeout 20 xdpyinfo -display "$DISPLAY" >"$work/xdpyinfo.txt" 2>&1 ||
  display_fail "xdpyinfo could not use it: $(grep -v '^$' "$work/xdpyinfo.txt" | tail -n 1)"
x_state "proved usable"
step "display $DISPLAY proved usable ($(grep -m 1 'dimensions:' "$work/xdpyinfo.txt" | tr -s ' '))"

# --- window manager ----------------------------------------------------------------------
# Double Commander waits for a window manager to place its main window:
# without one it asks for the window's position 20000 times, some 180000 X
# round trips that took 8 to 45 s here, before it shows the window. A user's
# desktop has one; the case runs a small one and waits until it has
# announced itself on the root window.
VORMEX_E2E_CASE=$work evilwm -fn fixed 9>&- </dev/null >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || display_fail "the window manager ended: $(tail -n 1 "$work/wm.log")"
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  display_fail "the window manager did not announce itself within 10 s"
step "window manager $wm_pid running"

# --- helpers -----------------------------------------------------------------------------
alive() { kill -0 "$dc_pid" 2>/dev/null && [ "$(ps -o stat= -p "$dc_pid" | cut -c1)" != Z ]; }
# Double Commander turns a fault inside a plugin into an exception, shows it in
# a dialog and logs it to doublecmd.err in its configuration folder.
caught() { [ -s "$cfg/doublecmd.err" ]; }
check_host() {
  local where="the plugin not loaded"
  plugin_loaded && where="the plugin loaded"
  if caught; then
    cp "$cfg/doublecmd.err" "$artifacts/doublecmd.err"
    fail "doublecmd caught an exception while $1, $where: $(grep -m 1 -i 'exception' "$cfg/doublecmd.err")"
  fi
  alive || fail "doublecmd is gone while $1, $where (see $artifacts/doublecmd.log)"
}
shot() { import -window root "$artifacts/$1" 2>/dev/null || fail "screenshot $1 failed"; }
screen_sum() { import -window root rgb:- 2>/dev/null | md5sum; }
settle() { # wait, at most $1 tenths of a second, for two equal screens in a row
  local prev="" cur
  for _ in $(seq "$1"); do
    sleep 0.1
    cur=$(screen_sum)
    [ "$cur" = "$prev" ] && return 0
    prev=$cur
  done
  return 0
}
dialogs() { # visible windows of doublecmd other than the main window
  xdotool search --onlyvisible --pid "$dc_pid" 2>/dev/null | grep -vx "$main_win" || true
}
named_dialog() { # first visible dialog whose title matches the pattern $1
  local w
  for w in $(dialogs); do
    xdotool getwindowname "$w" 2>/dev/null | grep -Eq "$1" && {
      echo "$w"
      return 0
    }
  done
  return 1
}
# The host's error messages (bad data, unknown format) are dialogs titled with
# the program's name alone; the main window's title goes on after the name.
error_dialog() { named_dialog '^Double Commander$'; }
plugin_loaded() { grep -qF "$plugin" "/proc/$dc_pid/maps" 2>/dev/null; }
dest_files() { find "$right" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null; }
press_return_in() { # focus window $1 and press Enter there
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  sleep 0.2
  xdotool key Return
}
wait_named_dialog() { # the first dialog titled like $1 within $2 tenths of a second
  local _
  for _ in $(seq "$2"); do
    named_dialog "$1" && return 0
    alive && ! caught || return 1
    sleep 0.1
  done
  return 1
}
# Waits up to 10 s for a dialog of the host's own, titled "Double Commander",
# then takes the shot $1 and checks the host with $2; the dialog is left in
# $host_dialog, and when none came the case fails with $3.
wait_host_dialog() {
  host_dialog=$(wait_named_dialog '^Double Commander$' 100)
  settle 10
  shot "$1"
  check_host "$2"
  [ -n "$host_dialog" ] || fail "$3 (see $1)"
}
wait_dialog_gone() { # true once window $1 is no longer shown, within $2 tenths of a second
  local _
  for _ in $(seq "$2"); do
    dialogs | grep -qx "$1" || return 0
    alive || return 0
    sleep 0.1
  done
  return 1
}
wait_no_dialogs() { # at most 10 s
  for _ in $(seq 50); do
    [ "$(dialogs | wc -l)" -eq 0 ] && return 0
    alive || return 0
    caught && return 0
    sleep 0.2
  done
}
# Waits, at most 40 s, for the end of a copy or a packing that the host has
# begun, and sets outcome: host when it died or caught an exception, message
# when a dialog titled like $message_title shows (when that is set: the
# plugin's own message box), error when an error dialog shows, finished
# when no dialog is left and the state has not changed for need rounds of
# 0.2 s, else timeout. $1 names the wait; the function $2 sets state and
# need, and may read open_dialogs.
message_title=""
wait_outcome() {
  local prev_state="" steady=0
  outcome=timeout
  for _ in $(seq 200); do
    in_time "waiting for the $1"
    sleep 0.2
    if ! alive || caught; then
      outcome=host
      return
    fi
    if [ -n "$message_title" ] && named_dialog "$message_title" >/dev/null; then
      outcome=message
      return
    fi
    if error_dialog >/dev/null; then
      outcome=error
      return
    fi
    open_dialogs=$(dialogs | wc -l)
    "$2"
    if [ "$state" = "$prev_state" ]; then steady=$((steady + 1)); else steady=0; fi
    prev_state=$state
    if [ "$open_dialogs" -eq 0 ] && [ "$steady" -ge "$need" ]; then
      outcome=finished
      return
    fi
  done
}
# wait_outcome for the $1 with the state $2, then the screen once it settles
# (2-after-copy.png), the outcome logged as the $3 outcome and the host
# checked after "$4"; a $1 that did not finish in time fails the case.
wait_outcome_shown() {
  wait_outcome "$1" "$2"
  settle 20
  shot 2-after-copy.png
  step "$3 outcome: $outcome"
  check_host "$4"
  [ "$outcome" = timeout ] && fail "the $1 did not finish within 40 s (see 2-after-copy.png)"
  return 0
}
pack_state() {
  state="$(find "$right" -mindepth 1 -printf '%f %s/' 2>/dev/null) $open_dialogs"
  need=25
  [ -n "$(dest_files)" ] && need=5
}

# --- start the host ---------------------------------------------------------------------
# Sets dc_pid; the host's output goes to doublecmd.log.
start_host() {
  VORMEX_E2E_CASE=$work HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache \
    XDG_DATA_HOME=$home/.local/share XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp \
    LC_ALL=C.UTF-8 LANG=C.UTF-8 LANGUAGE='' NO_AT_BRIDGE=1 \
    doublecmd --no-splash --config-dir="$cfg" -L "$left" -R "$right" \
    9>&- </dev/null >"$artifacts/doublecmd.log" 2>&1 &
  dc_pid=$!
}
# While it starts, doublecmd maps a small window of the same title for a
# moment; the main window is the first large one. Sets main_win, WIDTH and
# HEIGHT; stops early when the host ends or catches an exception.
wait_main_window() {
  main_win="" WIDTH=0 HEIGHT=0
  for _ in $(seq 300); do
    in_time "waiting for the main window"
    for w in $(xdotool search --onlyvisible --pid "$dc_pid" --name '^Double Commander' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
      if [ "$WIDTH" -ge 400 ] && [ "$HEIGHT" -ge 300 ]; then
        main_win=$w
        return
      fi
    done
    alive && ! caught || return
    sleep 0.2
  done
}
# Double Commander 1.0.10 now and then faults in its own start-up code (an
# access violation under its main form's creation, with no frame outside its
# own binary; about once in 400 starts, in the cases and without them),
# before it has loaded any plugin: the plugin is loaded only when a .pp file
# is opened or packed into. Such a fault says nothing of the plugin, so the host is
# started once more; the fault's record is kept beside the artifacts and
# named in steps.log and the result. Any other fault while starting, and any
# fault later, fails the case.
own_start_fault() {
  caught && ! plugin_loaded && ! grep -qF "$plugin" "$cfg/doublecmd.err"
}
start_host
wait_main_window
restarted=""
if [ -z "$main_win" ] && own_start_fault; then
  cp "$cfg/doublecmd.err" "$artifacts/doublecmd-1.err"
  step "the host faulted while starting, before it loaded the plugin: $(grep -m 1 -i 'exception' "$cfg/doublecmd.err"); started again"
  # shellcheck disable=SC2046 # one pid a word
  end_processes host_pids 30 || fail "the host that faulted while starting did not end: $(describe_pids $(host_pids))"
  wait "$dc_pid" 2>/dev/null
  mv "$artifacts/doublecmd.log" "$artifacts/doublecmd-1.log"
  rm -f "$cfg/doublecmd.err"
  restarted=", after the host's own fault while starting (doublecmd-1.err)"
  start_host
  wait_main_window
fi
if ! alive || caught; then x_state "host gone or faulted while starting"; fi
check_host "starting"
[ -n "$main_win" ] || fail "no Double Commander main window within 60 s"
step "main window $main_win, ${WIDTH}x$HEIGHT"
settle 50
step "screen settled"

# The panel takes the keyboard after a click into it (below its rows, so
# that the cursor stays where it was).
click_left_panel() {
  xdotool mousemove --window "$main_win" $((WIDTH / 4)) $((HEIGHT * 3 / 5)) click 1
  sleep 0.3
}
click_right_panel() {
  xdotool mousemove --window "$main_win" $((WIDTH * 3 / 4)) $((HEIGHT * 3 / 5)) click 1
  sleep 0.3
}

# Up to three times: a click into the $1 panel (left or right), the key $2
# to move its cursor, then $3, and up to 5 s for a dialog titled like $4,
# the overall limit checked as "$5". The dialog, when one came, is left in
# $opened, and the number of the last attempt in $attempt.
open_from_panel() {
  opened=""
  for attempt in 1 2 3; do
    in_time "$5"
    if [ "$1" = left ]; then click_left_panel; else click_right_panel; fi
    xdotool key "$2"
    sleep 0.2
    xdotool key "$3"
    opened=$(wait_named_dialog "$4" 50) && break
    alive || break
  done
}

# --- reading the panel through the clipboard ------------------------------------------
# A marker put on the clipboard first tells the host's new copy from anything
# older. xclip serves it from a process of its own until another client
# takes the clipboard; that process carries the case's marker, so the
# cleanup ends it if the host never does.
clip_marker="vormex-e2e-$$"
clip_put_marker() {
  printf '%s' "$clip_marker" | VORMEX_E2E_CASE=$work xclip -selection clipboard -i 9>&- >/dev/null 2>&1
}
# Waits, at most 2 s, for the clipboard to hold something other than the
# marker, and sets clip_text to it.
clip_wait() {
  local _
  for _ in $(seq 20); do
    sleep 0.1
    clip_text=$(timeout 5 xclip -selection clipboard -o 2>/dev/null) || continue
    [ -n "$clip_text" ] && [ "$clip_text" != "$clip_marker" ] && return 0
  done
  return 1
}
# Runs the key sequence "$@" in the active panel until the clipboard changes,
# at most three times (Escape closes a menu or a quick search that a key
# lost on the way left open). Sets clip_text; false when nothing came.
copy_to_clipboard() {
  local _ key
  clip_put_marker
  for _ in 1 2 3; do
    for key in "$@"; do
      xdotool key "$key"
      sleep 0.4
    done
    clip_wait && return 0
    xdotool key Escape
    sleep 0.2
  done
  return 1
}
# The row under the cursor, its shown columns (name, extension, size, date,
# attributes) split into the array row: Mark > Copy all shown columns.
copy_row() {
  copy_to_clipboard alt+m c || return 1
  mapfile -t row < <(tr '\t' '\n' <<<"$clip_text")
}
# The full path of the file under the cursor (Ctrl+Shift+C), in clip_text.
copy_full_name() { copy_to_clipboard ctrl+shift+c; }

# --- packing --------------------------------------------------------------------------------
# configure-*: the pack dialog $1 is open. Its Configure button (Alt+F)
# calls the plugin's ConfigurePacker, whose dialog "vormex options" opens
# with the focus on the table list; Tab goes on to the level list, then to
# OK (the default button); Escape is Cancel. In a closed list Home and End
# pick its first and last row.
configure_packer() {
  local pack_dialog=$1 options="" attempt
  cp "$cfg/wcx.ini" "$work/wcx-before.ini"
  for attempt in 1 2; do
    xdotool windowfocus --sync "$pack_dialog" 2>/dev/null || true
    sleep 0.2
    xdotool key alt+f
    options=$(wait_named_dialog '^vormex options$' 30) && break
  done
  settle 20
  shot 3-dialog.png
  check_host "asking for the options dialog"
  if [ -z "$options" ]; then
    local ini=unchanged
    cmp -s "$work/wcx-before.ini" "$cfg/wcx.ini" || ini="rewritten"
    fail "Configure (Alt+F in the pack dialog) showed no 'vormex options' dialog (see 3-dialog.png; wcx.ini $ini)"
  fi
  step "options dialog $options (attempt $attempt)"
  xdotool windowfocus --sync "$options" 2>/dev/null || true
  sleep 0.2
  local key
  if [ "$mode" = configure-ok ]; then
    # Fast (9 9 9 9), then 1 (fastest), then OK.
    for key in Home Tab Home; do
      xdotool key "$key"
      sleep 0.2
    done
    settle 10
    shot 4-choices.png
    xdotool key Tab
    sleep 0.2
    xdotool key Return
  else
    # The last table and level 9, then Cancel.
    for key in End Tab End; do
      xdotool key "$key"
      sleep 0.2
    done
    settle 10
    shot 4-choices.png
    xdotool key Escape
  fi
  wait_dialog_gone "$options" 50 ||
    fail "the options dialog did not close on $([ "$mode" = configure-ok ] && echo OK || echo Escape) (see 4-choices.png)"
  check_host "closing the options dialog"
  named_dialog '^Pack files' >/dev/null || fail "the pack dialog is gone after the options dialog closed"
  if [ "$mode" = configure-cancel ]; then
    cmp -s "$work/wcx-before.ini" "$cfg/wcx.ini" ||
      fail "Escape in the options dialog changed wcx.ini: $(diff "$work/wcx-before.ini" "$cfg/wcx.ini" | grep '^[<>]' | tr '\n' ' ')"
  else
    python3 - "$work/wcx-before.ini" "$cfg/wcx.ini" >"$work/ini.out" 2>&1 <<'EOF' ||
import configparser, sys
def sections(path):
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(path)
    return {name: dict(ini[name]) for name in ini.sections()}
before, after = sections(sys.argv[1]), sections(sys.argv[2])
options = after.get("vormex")
if options != {"efficiency": "fast", "level": "1"}:
    sys.exit("after OK wcx.ini's [vormex] holds %s, expected efficiency=fast, level=1" % options)
for name, keys in before.items():
    if name != "vormex" and after.get(name) != keys:
        sys.exit("OK in the options dialog changed wcx.ini's [%s]: %s, was %s"
                 % (name, after.get(name), keys))
EOF
      fail "$(tail -n 1 "$work/ini.out")"
  fi
  step "wcx.ini after the options dialog: $(grep -A 2 -F '[vormex]' "$cfg/wcx.ini" | tr '\n' ' ')"
}

# The left folder holds only what is to be packed. Alt+F5 asks where to pack,
# naming the right panel's folder; the packer list holds the plugin's "pp",
# since its capability word has PK_CAPS_NEW. Enter confirms.
pack_and_check() {
  local dialog="" attempt
  for attempt in 1 2 3; do
    in_time "asking for the pack dialog"
    click_left_panel
    if [ "$mode" = pack-two ]; then
      # Select all through the mask dialog that the keypad's plus opens.
      xdotool key KP_Add
      sleep 0.5
      local mask
      mask=$(named_dialog '^Select') && press_return_in "$mask"
      sleep 0.3
    else
      xdotool key End
    fi
    sleep 0.2
    xdotool key alt+F5
    for _ in $(seq 50); do
      dialog=$(named_dialog '^Pack files') && break 2
      alive || break 2
      sleep 0.1
    done
  done
  check_host "asking for the pack dialog"
  [ -n "$dialog" ] || fail "no pack dialog after Alt+F5"
  step "pack dialog $dialog (attempt $attempt)"
  settle 20
  [[ $mode == configure-* ]] && configure_packer "$dialog"
  if [ "$mode" = pack-two ]; then
    # With a packer that takes one file the host ticks "Create separate
    # archives"; Alt+R unticks it, so that both files go to one archive.
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    xdotool key alt+r
    settle 10
  fi
  shot 1-listing.png
  press_return_in "$dialog"

  # Over when an error shows, or when no dialog is left and the right folder
  # has not changed for 1 s (5 s while it is empty).
  local outcome state need open_dialogs
  wait_outcome_shown packing pack_state pack packing

  if [ "$mode" = pack-two ]; then
    [ "$outcome" = error ] || fail "doublecmd reported no error for $mode (see 2-after-copy.png)"
    press_return_in "$(error_dialog)"
    wait_no_dialogs
    sleep 0.5
    check_host "dismissing the error"
    local left_behind
    left_behind=$(find "$right" -mindepth 1 -printf '%P ' 2>/dev/null)
    [ -z "$left_behind" ] || fail "a file was left behind: $left_behind"
    echo "PASS: $mode refused with the host's error, no file left, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
      tee "$artifacts/result.txt"
    return 0
  fi
  [ "$outcome" = error ] && fail "doublecmd reported an error while packing (see 2-after-copy.png)"
  local got
  mapfile -t got < <(dest_files)
  [ "${#got[@]}" -eq 1 ] || fail "expected one file in the right panel, found ${#got[@]}: ${got[*]}"
  local archive_name=$base.pp member=""
  [ "$mode" = pack-folder ] && archive_name=folder.tar.pp member=folder/$base
  [ "${got[0]}" = "$archive_name" ] ||
    fail "the archive is named '${got[0]}', expected '$archive_name'"
  # Decrunched by the plugin's own ppLoadFile, compared with the source (or
  # with the tar's member).
  decrunch_to "$right/${got[0]}" "$work/decrunched" "$member" ||
    fail "$(tail -n 1 "$work/decrunch.out")"
  cmp -s "$work/decrunched" "$crunched_arg" ||
    fail "the archive decrunches to $(stat -c %s "$work/decrunched") other bytes"
  if [ "$mode" = pack-auto ]; then
    # The archive is the image that the library chooses for the source, so
    # the setting reached the packing.
    crunch_image "$crunched_arg" chosen 9 "$work/chosen.pp" ||
      fail "$(tail -n 1 "$work/crunch.out")"
    cmp -s "$work/chosen.pp" "$right/${got[0]}" ||
      fail "the archive (widths $(widths_of "$right/${got[0]}")) is not the table chosen for the file (widths $(widths_of "$work/chosen.pp"))"
  fi
  local image_note=""
  if [[ $mode == configure-* ]]; then
    # The archive is the library's image for the options that the dialog
    # left in force: those chosen with OK, or those it started from.
    local table=fast efficiency=0 level=1
    [ "$mode" = configure-cancel ] && table=good efficiency=2 level=5
    crunch_image "$crunched_arg" "$efficiency" "$level" "$work/expected.pp" ||
      fail "$(tail -n 1 "$work/crunch.out")"
    cmp -s "$work/expected.pp" "$right/${got[0]}" ||
      fail "the archive ($(stat -c %s "$right/${got[0]}") bytes, widths $(widths_of "$right/${got[0]}")) is not the image for $table at level $level ($(stat -c %s "$work/expected.pp") bytes, widths $(widths_of "$work/expected.pp"))"
    image_note=", the image for $table at level $level"
  fi
  [ -f "$left/$member" ] || [ -f "$left/$base" ] || fail "the source is gone from the left panel"
  check_host "after the packing"
  echo "PASS: '$base' packed into '${got[0]}' ($(stat -c %s "$right/${got[0]}") bytes$image_note), decrunched bytes equal, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
    tee "$artifacts/result.txt"
}
if [[ $mode == pack* || $mode == configure-* ]]; then
  pack_and_check
  exit 0
fi

# --- search-text ---------------------------------------------------------------------------
# Alt+F7 opens Find Files, starting in the left folder, with the file mask
# focused and every box unticked: Alt+A ticks "Search in archives", Alt+T
# "Find text in file" and moves to its text; Enter starts. The dialog's
# title ends in "Finished - Found: N ..." when the search is over.
search_and_check() {
  local find attempt title=""
  open_from_panel left Home alt+F7 '^Find files' "asking for Find Files"
  find=$opened
  check_host "asking for Find Files"
  [ -n "$find" ] || fail "no Find Files dialog after Alt+F7"
  step "Find Files $find (attempt $attempt)"
  settle 20
  xdotool windowfocus --sync "$find" 2>/dev/null || true
  sleep 0.2
  xdotool type '*'
  xdotool key alt+a
  sleep 0.2
  xdotool key alt+t
  sleep 0.2
  xdotool type "$word"
  settle 10
  shot 1-listing.png
  xdotool key Return
  for _ in $(seq 100); do
    in_time "searching"
    title=$(xdotool getwindowname "$find" 2>/dev/null)
    [[ $title == *Finished* ]] && break
    if ! alive || caught; then break; fi
    sleep 0.2
  done
  settle 10
  shot 2-after-copy.png
  check_host "searching"
  step "search over: $title"
  [[ $title == *Finished* ]] || fail "the search did not finish within 20 s (title '$title', see 2-after-copy.png)"
  local found
  found=$(sed -n 's/.* Found: \([0-9]*\).*/\1/p' <<<"$title")
  [ "$found" = 1 ] ||
    fail "Find Files found ${found:-no count of} files holding '$word' in archives, expected 1, the entry of $base (title '$title', see 2-after-copy.png)"
  # The results list has nothing selected, and no key reliably moves the
  # focus to it: a click on its first row (92 pixels below the dialog's top
  # edge) selects the one result, and Go to file (Alt+G) closes the dialog
  # and opens the archive in the panel with the cursor on the entry.
  xdotool mousemove --window "$find" 100 92 click 1
  sleep 0.4
  xdotool key alt+g
  wait_dialog_gone "$find" 50 || fail "Go to file (Alt+G) did not close Find Files (see 2-after-copy.png)"
  settle 20
  check_host "going to the file found"
  copy_full_name || fail "Ctrl+Shift+C put no name on the clipboard after Go to file"
  [ "$clip_text" = "$left/$base/$entry_name" ] ||
    fail "Go to file led to '$clip_text', expected the entry '$left/$base/$entry_name'"
  check_host "after the search"
  echo "PASS: Find Files found '$word' in the entry of '$base' alone, Go to file led to '$clip_text', doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
    tee "$artifacts/result.txt"
}
if [ "$mode" = search-text ]; then
  search_and_check
  exit 0
fi

# --- listing: the crunched file's own row ------------------------------------------------
# The host lists the crunched file itself with the time and mode that the
# system gives; that row, read the same way as the entry's, proves the
# reading against stat and is what the entry must show.
if [ "$mode" = listing ]; then
  click_left_panel
  xdotool key End
  sleep 0.2
  copy_row || fail "Mark > Copy all shown columns put nothing on the clipboard for the crunched file"
  file_row=("${row[@]}")
  step "the crunched file lists as: ${file_row[*]}"
  file_time=$(date -d "@$(stat -c %Y "$left/$base")" '+%Y-%m-%d %H:%M:%S')
  file_mode=$(stat -c %A "$left/$base")
  if [ "${file_row[0]-}.${file_row[1]-}" != "$base" ] || [ "${file_row[3]-}" != "$file_time" ] ||
    [ "${file_row[4]-}" != "$file_mode" ]; then
    fail "the row read for the crunched file is '${file_row[*]}', not $base, $file_time, $file_mode: the panel is not read as the case expects"
  fi
fi

# --- open the crunched file as an archive ------------------------------------------------
# The left folder holds only the crunched file, so End puts the cursor on it.
# The host loads the plugin when it first opens a file of its extension
# (Enter), or when it asks the plugins that detect by content (Ctrl+PgDn).
open_key=Return
[ "$mode" = by-content ] && open_key=ctrl+Next
for attempt in 1 2 3; do
  in_time "opening the archive"
  click_left_panel
  xdotool key End
  sleep 0.2
  xdotool key "$open_key"
  for _ in $(seq 50); do
    plugin_loaded && break 2
    alive || break 2
    sleep 0.1
  done
done
check_host "opening the archive"
plugin_loaded || fail "doublecmd did not load the plugin when the .pp file was opened"
settle 30
check_host "listing the archive"
step "plugin loaded (attempt $attempt)"

open_error=$(error_dialog)
if [ "$mode" = refused ] && [ -z "$open_error" ]; then
  for _ in $(seq 25); do
    sleep 0.2
    open_error=$(error_dialog) && break
  done
fi
shot 1-listing.png
if [ "$mode" = refused ]; then
  [ -n "$open_error" ] || fail "doublecmd showed no error on opening the file (see 1-listing.png)"
  press_return_in "$open_error"
  wait_no_dialogs
  sleep 0.5
  check_host "dismissing the error"
  [ -z "$(dest_files)" ] || fail "files appeared in the right panel: $(dest_files | tr '\n' ' ')"
  shot 2-after-copy.png
  echo "PASS: opening refused with an error, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
    tee "$artifacts/result.txt"
  exit 0
fi
[ -z "$open_error" ] || fail "doublecmd reported an error on opening the archive (see 1-listing.png)"

# --- listing: the entry's row -----------------------------------------------------------------
# Inside the archive the list is [..] and the entry: End puts the cursor on
# the entry. Its row must show the decrunched size and the crunched file's
# time and mode, as the file's own row shows them.
if [ "$mode" = listing ]; then
  xdotool key End
  sleep 0.2
  copy_row || fail "Mark > Copy all shown columns put nothing on the clipboard for the entry"
  shot 1-listing.png
  step "the entry lists as: ${row[*]}"
  check_host "reading the entry's row"
  expected_size=$(stat -c %s "$expected_arg")
  wrong=()
  [ "${row[0]-}" = "$entry_name" ] || wrong+=("name '${row[0]-}', expected '$entry_name'")
  # Sizes show in bytes with the locale's thousands separator (1 136).
  [ "$(tr -d ' ,.' <<<"${row[2]-}")" = "$expected_size" ] || wrong+=("size '${row[2]-}', expected $expected_size")
  [ "${row[3]-}" = "$file_time" ] ||
    wrong+=("date '${row[3]-}', expected '$file_time' (the crunched file's modification time)")
  [ "${row[4]-}" = "$file_mode" ] ||
    wrong+=("attributes '${row[4]-}', expected '$file_mode' (the crunched file's mode)")
  if [ "${#wrong[@]}" -gt 0 ]; then
    fail "the entry of $base lists with $(printf '%s; ' "${wrong[@]}" | sed 's/; $//') (see 1-listing.png)"
  fi
  echo "PASS: the entry '$entry_name' lists $expected_size bytes, '$file_time' and '$file_mode' as the crunched file has them, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
    tee "$artifacts/result.txt"
  exit 0
fi

# --- copy-in and replace: a file copied into the open archive ----------------------------
# The right panel holds one file (other.txt, or one named like the entry):
# a click there, End and F5 copy it into the archive that the left panel
# shows, and Enter confirms. Over when the plugin's message box or an error
# shows, or when no dialog is left and the left folder has not changed for
# 1 s once the archive changed, 5 s while it has not.
archive_state() {
  state="$(find "$left" -mindepth 1 -printf '%f %s/' 2>/dev/null) $(md5sum <"$left/$base" 2>/dev/null) $open_dialogs"
  need=25
  cmp -s "$work/archive-before" "$left/$base" || need=5
}
left_folder_check() { # the archive alone in the left folder: no file left beside it
  local beside
  beside=$(find "$left" -mindepth 1 ! -name "$base" -printf '%P ' 2>/dev/null)
  [ -z "$beside" ] || fail "a file was left beside the archive: $beside"
}
copy_in_and_check() {
  local source_name=other.txt copy_dialog attempt
  [ "$mode" = replace ] && source_name=$entry_name
  cp "$left/$base" "$work/archive-before"
  open_from_panel right End F5 '^Copy' "asking for the copy dialog"
  copy_dialog=$opened
  check_host "asking for the copy dialog"
  [ -n "$copy_dialog" ] || fail "no copy dialog after F5 in the right panel"
  step "copy dialog $copy_dialog (attempt $attempt), copying $source_name into the archive"
  press_return_in "$copy_dialog"
  if [ "$mode" = replace ]; then
    # The archive lists an entry of that name: the host asks whether to
    # overwrite it, in a dialog titled with its own name, where Overwrite
    # has the focus.
    wait_host_dialog 3-question.png "waiting for the overwrite question" \
      "the host asked no overwrite question for '$entry_name'"
    step "overwrite question $host_dialog: Overwrite"
    press_return_in "$host_dialog"
  fi
  local outcome state need open_dialogs
  message_title='^vormex$'
  wait_outcome_shown "copy into the archive" archive_state copy-in "copying into the archive"

  if [ "$mode" = replace ]; then
    [ "$outcome" = message ] && fail "the plugin refused to replace the entry with a message box (see 2-after-copy.png)"
    [ "$outcome" = error ] && fail "doublecmd reported an error while replacing the entry (see 2-after-copy.png)"
    left_folder_check
    decrunch_to "$left/$base" "$work/after" ||
      fail "the archive does not decrunch after the replacement: $(tail -n 1 "$work/decrunch.out")"
    if ! cmp -s "$work/new-text" "$work/after"; then
      cmp -s "$work/archive-before" "$left/$base" && fail "the archive is unchanged: the entry was not replaced"
      fail "the archive decrunches to $(stat -c %s "$work/after") bytes that are not the new text of '$entry_name'"
    fi
    local old_widths new_widths
    old_widths=$(widths_of "$work/archive-before") new_widths=$(widths_of "$left/$base")
    [ "$new_widths" = "$old_widths" ] ||
      fail "the replaced archive has the widths $new_widths, the image it replaced $old_widths: the table was not kept"
    check_host "after the replacement"
    echo "PASS: '$entry_name' replaced in '$base' ($(stat -c %s "$left/$base") bytes, widths $new_widths kept), decrunched bytes equal, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
      tee "$artifacts/result.txt"
    return 0
  fi

  # copy-in: the archive first, as that is what the user would lose.
  if ! cmp -s "$work/archive-before" "$left/$base"; then
    local now="other bytes"
    decrunch_to "$left/$base" "$work/after" && cmp -s "$work/other.txt" "$work/after" &&
      now="other.txt crunched"
    local shown="with the plugin's message box"
    [ "$outcome" = finished ] && shown="without a word"
    [ "$outcome" = error ] && shown="with the host's error"
    fail "copying other.txt into the open archive replaced $base $shown: it was $(stat -c %s "$work/archive-before") bytes, it is now $(stat -c %s "$left/$base"), $now"
  fi
  [ "$outcome" = finished ] &&
    fail "copying other.txt into the open archive showed no refusal: no 'vormex' message box, no error (the archive is unchanged)"
  [ "$outcome" = error ] &&
    fail "the host showed its error, but the plugin showed no 'vormex' message box before it (see 2-after-copy.png)"
  # The plugin's message box, then the host's error.
  press_return_in "$(named_dialog "$message_title")"
  wait_host_dialog 3-error.png "waiting for the host's error" \
    "after the plugin's message box the host showed no error"
  step "the plugin's message box dismissed; the host's error $host_dialog"
  press_return_in "$host_dialog"
  wait_no_dialogs
  sleep 0.5
  check_host "dismissing the error"
  [ "$(dialogs | wc -l)" -eq 0 ] || fail "a dialog is still open after both were dismissed"
  cmp -s "$work/archive-before" "$left/$base" || fail "the archive changed after the refusal had been shown"
  left_folder_check
  if [ "$(dest_files)" != other.txt ] || ! cmp -s "$work/other.txt" "$right/other.txt"; then
    fail "the right panel no longer holds other.txt as it was: $(dest_files | tr '\n' ' ')"
  fi
  echo "PASS: copying other.txt into '$base' refused with the plugin's message and the host's error, the archive byte for byte as before, no file left, doublecmd still running ($(($(date +%s) - started)) s$restarted)" |
    tee "$artifacts/result.txt"
}
if [ "$mode" = copy-in ] || [ "$mode" = replace ]; then
  copy_in_and_check
  exit 0
fi

# --- copy the entry to the right panel ------------------------------------------------------
# Inside the archive the list is [..] and the entry: End selects the entry.
copy_dialog=""
for attempt in 1 2 3; do
  in_time "asking for the copy dialog"
  xdotool key End
  sleep 0.2
  xdotool key F5
  for _ in $(seq 50); do
    copy_dialog=$(named_dialog '^Copy') && break 2
    alive || break 2
    sleep 0.1
  done
  click_left_panel
done
check_host "asking for the copy dialog"
[ -n "$copy_dialog" ] || fail "no copy dialog after F5"
step "copy dialog $copy_dialog (attempt $attempt)"
press_return_in "$copy_dialog"

# --- wait for the outcome ---------------------------------------------------------------------
# An error dialog or a caught exception ends the wait at once. Otherwise the copy
# is over when no dialog is left and the right folder has not changed for a
# while: 0.6 s once it holds one file of the expected size, 5 s in every other
# case (nothing copied yet, a wrong size, a damaged file that raised no error).
expected_size=-1
[ "$mode" = copy ] || [ "$mode" = by-content ] && expected_size=$(stat -c %s "$expected_arg")
copy_state() {
  sizes=$(find "$right" -mindepth 1 -maxdepth 1 -printf '%s\n' 2>/dev/null)
  state="$(dest_files | tr '\n' '/') $(tr '\n' ' ' <<<"$sizes") $open_dialogs"
  need=25
  [ "$sizes" = "$expected_size" ] && need=3
}
wait_outcome_shown copy copy_state copy copying

if [ "$mode" = damaged ]; then
  [ "$outcome" = error ] || fail "doublecmd reported no error for the damaged file"
  # Skip the failed file; the host then closes the archive through the plugin.
  press_return_in "$(error_dialog)"
  wait_no_dialogs
  sleep 0.5
  check_host "dismissing the error"
  left_behind=$(dest_files | head -n 5 | tr '\n' ' ')
  [ -z "$left_behind" ] || fail "a destination file was left behind: $left_behind"
  result="PASS: damaged file reported as an error, no file left, doublecmd still running"
else
  [ "$outcome" = error ] && fail "doublecmd reported an error during the copy (see 2-after-copy.png)"
  mapfile -t got < <(dest_files)
  [ "${#got[@]}" -eq 1 ] || fail "expected one file in the right panel, found ${#got[@]}: ${got[*]}"
  # Ctrl+PgDn loads every plugin while it asks them; when none opens the
  # file, the panel stays in the folder and F5 copies the file itself.
  [ "$mode" = by-content ] && [ "${got[0]}" = "$base" ] &&
    fail "Ctrl+PgDn did not open $base as an archive: F5 copied the crunched file itself"
  if [ "$entry_name" != "*" ] && [ "${got[0]}" != "$entry_name" ]; then
    fail "the copied file is named '${got[0]}', expected '$entry_name'"
  fi
  [ -f "$right/${got[0]}" ] || fail "'${got[0]}' in the right panel is not a regular file"
  diff_at=$(cmp "$expected_arg" "$right/${got[0]}" 2>&1) ||
    fail "copied bytes differ from $expected_arg: $diff_at"
  check_host "after the copy"
  result="PASS: '${got[0]}' ($expected_size bytes) copied out of the archive, bytes equal, doublecmd still running"
fi

echo "$result ($(($(date +%s) - started)) s$restarted)" | tee "$artifacts/result.txt"
exit 0
