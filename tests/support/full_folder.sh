#!/bin/sh
# A folder on a small file system of its own, for the tests of writes that
# fail for want of room: `mount FOLDER` mounts a tmpfs of 256 KiB there when
# the user may (root), else leaves FOLDER.why saying why not; `unmount
# FOLDER` takes it away. The tests read FOLDER from VORMEX_FULL_FOLDER and
# fill it themselves.
set -u
action=$1
folder=$2
case "$action" in
  mount)
    mkdir -p "$folder"
    rm -f "$folder.why"
    if mountpoint -q "$folder"; then umount "$folder"; fi
    if mount -t tmpfs -o size=256k,mode=0777 vormex-full "$folder" 2>"$folder.why"; then
      rm -f "$folder.why"
      : > "$folder/.mounted"
    elif [ ! -s "$folder.why" ]; then
      echo "no tmpfs could be mounted at $folder" > "$folder.why"
    fi
    ;;
  unmount)
    if mountpoint -q "$folder"; then umount "$folder"; fi
    rm -f "$folder.why"
    ;;
esac
exit 0
