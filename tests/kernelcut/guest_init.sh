#!/bin/sh
# The guest's /init (busybox). kc.mode=run: sets up a board on /dev/vda,
# marks the start in the disk's last MiB, runs the replacer, marks its exit,
# syncs, marks the end, powers off at once. kc.mode=check: builds each crash
# state of the plan on /dev/vda in turn, mounts it by loop, reports what it
# holds, unmounts it and checks it with the file system's fsck. Results go
# to the second serial port, the kernel's messages to the first.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs -o size=700m tmp /tmp
out=/dev/ttyS1
for word in $(cat /proc/cmdline); do
  case $word in kc.*=*) key=${word%%=*}; eval "${key#kc.}=\"${word#*=}\"" ;; esac
done
say() { echo "$*" >"$out"; }
for module in crc32c_generic xxhash_generic virtio_pci virtio_blk loop ext4 xfs btrfs vfat nls_cp437 nls_iso8859-1; do
  modprobe "$module" 2>/tmp/modprobe.err || say "LOG modprobe $module failed: $(cat /tmp/modprobe.err)"
done
i=0
while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
say "KERNEL $(uname -r)"

fsck_state() {
  case $fs in
    ext4) e2fsck -fn "$1" ;;
    xfs) xfs_repair -n "$1" ;;
    btrfs) btrfs check --readonly "$1" ;;
    vfat) fsck.fat -n "$1" ;;
  esac
}

report_tree() {
  find "$1" -mindepth 1 | sort | while read -r path; do
    name=${path#"$1"/}
    case $name in lost+found | lost+found/*) continue ;; esac
    if [ -d "$path" ]; then
      say "D $name"
    elif [ -f "$path" ]; then
      size=$(wc -c <"$path")
      if [ "$size" -le 8192 ]; then
        say "F $name $size $(xxd -p "$path" | tr -d '\n')"
      else
        say "F $name $size sha256:$(sha256sum "$path" | cut -d' ' -f1)"
      fi
    else
      say "O $name"
    fi
  done
}

if [ "$mode" = run ]; then
  mount -t "$fs" ${opts:+-o "$opts"} /dev/vda /mnt || { say "SETUP mount failed: $(ls /dev | tr '\n' ' ')"; poweroff -f; }
  mkdir /mnt/board
  cp /kc/HISTORY.DAT /kc/BULLETIN.ANS /mnt/board/
  [ "$route" != first ] && cp /kc/old.ans /mnt/board/QX-HIST.ANS
  [ "$route" = inplace ] && ln /mnt/board/QX-HIST.ANS /mnt/board/TODAY.ANS
  chmod 0755 /mnt/board
  chmod 0644 /mnt/board/*
  if [ "$route" = user ] || [ "$route" = inplace ]; then
    chown -R 1000:1000 /mnt/board 2>/dev/null
  fi
  sync
  kc_guest mark /dev/vda "$marks" START || say "SETUP mark failed"
  cd /mnt/board || poweroff -f
  case $prog in
    qxhist)
      if [ "$route" = inplace ]; then kc_guest as 1000 1000 /usr/bin/qxhist; else /usr/bin/qxhist; fi
      ;;
    *) kc_guest replace "$prog" /kc/new.ans ;;
  esac
  rc=$?
  kc_guest mark /dev/vda $((marks + 4096)) EXITED noflush
  cd /
  # A cut seconds after the run, not only at once: the journal's own commits
  # (every 5 s on ext4, 1 s with commit=1) come before the writeback.
  sleep "${settle:-0}"
  sync
  kc_guest mark /dev/vda $((marks + 8192)) END
  say "RC $rc"
  say "DONE"
  poweroff -f
fi

if [ "$mode" = check ]; then
  n=$first
  while kc_guest state /dev/vda "$n" /tmp/state.img 2>/dev/null; do
    say "BEGIN $n"
    loop=$(losetup -f)
    losetup "$loop" /tmp/state.img
    if mount -t "$fs" ${opts:+-o "$opts"} "$loop" /mnt 2>/tmp/mount.err; then
      say "M 0"
      report_tree /mnt
      umount /mnt
      say "U $?"
    else
      say "M 1 $(head -c 200 /tmp/mount.err | tr '\n' ' ')"
    fi
    fsck_state "$loop" >/tmp/fsck.out 2>&1
    rc=$?
    say "K $rc"
    [ $rc = 0 ] || head -n 20 /tmp/fsck.out | while read -r line; do say "KL $line"; done
    losetup -d "$loop"
    rm -f /tmp/state.img
    say "END $n"
    n=$((n + 1))
  done
  say "DONE"
  poweroff -f
fi
say "no mode"
poweroff -f
