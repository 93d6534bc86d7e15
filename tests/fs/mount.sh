#!/usr/bin/env bash
# Mounts one file system for the suites to put their boards on, as a sysop
# would mount it, and takes it down again.
#
# tests/fs/mount.sh setup|cleanup FS STATE_DIR [QXHIST SOURCE_DIR]
#
# setup makes STATE_DIR/mnt a mount of FS and STATE_DIR/mnt/boards the
# directory the suites make their boards in (QXHIST_TEST_BOARD_ROOT). Where
# this machine cannot mount FS, it writes the reason to STATE_DIR/unavailable
# and ends 0, so that every case on FS skips with that reason. cleanup
# unmounts, stops the test's sshd and detaches the loop device, whatever
# setup got to; it is also run first by setup, for a run interrupted before.
#
# FS: ext4 xfs btrfs tmpfs (kernel, loop devices), squashfs (kernel, read
# only, holding a board made from SOURCE_DIR/tests/data), vfat (fusefat),
# exfat (exfat-fuse), ntfs (ntfs-3g), sshfs (sshfs to an sshd of the test's
# own on 127.0.0.1).
set -uo pipefail

action=$1 fs=$2 state=$3 qxhist=${4:-} source=${5:-}
mnt=$state/mnt

say() { echo "mount.sh $fs: $*"; }

# Whether $mnt is mounted, from the mount table: a stat of a FUSE mount whose
# daemon hangs would hang too.
mounted() {
    awk -v m="$mnt" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}

cleanup() {
    if mounted; then
        # A FUSE mount's daemon ends when its mount goes.
        # A FUSE daemon that no longer answers keeps the mount busy: it is
        # detached lazily, and the sshd below stopped, which ends sshfs.
        umount "$mnt" 2>/dev/null || umount -l "$mnt" || say "could not unmount $mnt"
    fi
    if [ -f "$state/sshd.pid" ]; then
        kill "$(cat "$state/sshd.pid")" 2>/dev/null
        rm -f "$state/sshd.pid"
    fi
    if [ -f "$state/loop" ]; then
        losetup -d "$(cat "$state/loop")" 2>/dev/null || say "could not detach $(cat "$state/loop")"
        rm -f "$state/loop"
    fi
    # Never removed through a mount that is still there.
    if mounted; then
        return 1
    fi
    rm -rf "$state"
}

unavailable() {
    say "skipped: $*"
    mkdir -p "$state" && echo "$*" >"$state/unavailable"
    exit 0
}

need() {
    command -v "$1" >/dev/null || unavailable "$1 is not installed (Debian: $2)"
}

# A sparse image of `size` made by `mkfs...`, on a loop device of its own.
loop_image() {
    local size=$1
    shift
    truncate -s "$size" "$state/image" && "$@" "$state/image" >"$state/mkfs.log" 2>&1 ||
        { cat "$state/mkfs.log"; return 1; }
    losetup --find --show "$state/image" >"$state/loop" || return 1
}

# An sshd of the test's own on 127.0.0.1: its own config, host key, key for
# root and port, none of the machine's.
start_sshd() {
    local sshd=/usr/sbin/sshd
    [ -x $sshd ] || unavailable "sshd is not installed (Debian: openssh-server)"
    ssh-keygen -q -t ed25519 -N '' -f "$state/host_key" &&
        ssh-keygen -q -t ed25519 -N '' -f "$state/client_key" &&
        cp "$state/client_key.pub" "$state/authorized_keys" || return 1
    # sshd's privilege separation needs this directory, which its service
    # makes; made here only if missing.
    [ -d /run/sshd ] || mkdir -m 755 /run/sshd
    local port
    for _ in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 20000))
        cat >"$state/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $state/host_key
PidFile $state/sshd.pid
AuthorizedKeysFile $state/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
        # In a mount namespace of its own, where the remote directory is
        # bound at the mount's own path: a board's absolute links then name
        # the same files on both sides, and the server never reaches back
        # into the sshfs mount it serves (which would hang both).
        unshare --mount --propagation private sh -c \
            'mount --bind "$1" "$2" && exec "$3" -f "$4/sshd_config" -E "$4/sshd.log"' \
            sh "$state/remote" "$mnt" $sshd "$state" </dev/null >/dev/null 2>&1 || continue
        for _ in $(seq 50); do
            [ -s "$state/sshd.pid" ] && { echo "$port" >"$state/port"; return 0; }
            sleep 0.1
        done
    done
    cat "$state/sshd.log"
    return 1
}

setup() {
    cleanup
    mkdir -p "$mnt" || exit 1
    [ "$(id -u)" -eq 0 ] ||
        unavailable "needs root to make loop devices and mounts (CI runs it as root)"
    case $fs in
        vfat | exfat | ntfs | sshfs)
            [ -c /dev/fuse ] || unavailable "no /dev/fuse: FUSE file systems cannot be mounted here"
            ;;
    esac
    # Every mount is the runner's: owned by it and writable by it alone,
    # where the file system has owners and modes of its own only through
    # the mount's options.
    local owner="uid=$(id -u),gid=$(id -g)"
    case $fs in
        ext4 | xfs | btrfs)
            local mkfs=(mkfs.ext4 -q -F) size=64M
            case $fs in
                xfs) need mkfs.xfs xfsprogs; mkfs=(mkfs.xfs -q -f); size=300M ;;
                btrfs) need mkfs.btrfs btrfs-progs; mkfs=(mkfs.btrfs -q -f); size=128M ;;
                *) need mkfs.ext4 e2fsprogs ;;
            esac
            loop_image $size "${mkfs[@]}" && mount -t "$fs" "$(cat "$state/loop")" "$mnt" ||
                return 1
            ;;
        tmpfs)
            mount -t tmpfs -o size=64m,mode=0755 qxhist-test "$mnt" || return 1
            ;;
        squashfs)
            need mksquashfs squashfs-tools
            local tree=$state/tree
            mkdir -p "$tree/board" &&
                cp "$qxhist" "$tree/qxhist" &&
                cp "$source/tests/data/HISTORY.DAT" "$source/tests/data/QX-HIST.ANS" "$tree/board/" &&
                mksquashfs "$tree" "$state/image" -quiet -all-root >/dev/null &&
                losetup --find --show --read-only "$state/image" >"$state/loop" &&
                mount -t squashfs -o ro "$(cat "$state/loop")" "$mnt" || return 1
            return 0
            ;;
        vfat)
            need fusefat fusefat
            need mkfs.vfat dosfstools
            # fusefat has no block device mode: it reads the image itself.
            truncate -s 64M "$state/image" && mkfs.vfat "$state/image" >/dev/null &&
                fusefat -o "rw+,allow_other,$owner,umask=022" "$state/image" "$mnt" \
                    >"$state/fusefat.log" 2>&1 || { cat "$state/fusefat.log"; return 1; }
            ;;
        exfat)
            need mount.exfat-fuse exfat-fuse
            need mkfs.exfat exfatprogs
            loop_image 64M mkfs.exfat &&
                mount.exfat-fuse -o "allow_other,$owner,umask=022" "$(cat "$state/loop")" "$mnt" ||
                return 1
            ;;
        ntfs)
            need ntfs-3g ntfs-3g
            need mkfs.ntfs ntfs-3g
            # No umask: as ntfs-3g mounts by default, every file and
            # directory shows as 0777.
            loop_image 64M mkfs.ntfs -F -Q && ntfs-3g -o "allow_other,$owner" \
                "$(cat "$state/loop")" "$mnt" || return 1
            ;;
        sshfs)
            need sshfs sshfs
            need ssh-keygen openssh-client
            mkdir -m 755 "$state/remote" && start_sshd || return 1
            # The kernel checks the modes sshfs shows (default_permissions),
            # as the server, running as root, would allow everything.
            sshfs -o "allow_other,default_permissions,port=$(cat "$state/port")" \
                -o "IdentityFile=$state/client_key,BatchMode=yes" \
                -o "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR" \
                "root@127.0.0.1:$mnt" "$mnt" </dev/null >"$state/sshfs.log" 2>&1 ||
                { cat "$state/sshfs.log"; return 1; }
            ;;
        *)
            say "no such file system"
            return 2
            ;;
    esac
    mkdir -m 755 "$mnt/boards" || return 1
    say "mounted: $(findmnt -n -o FSTYPE,SOURCE,OPTIONS "$mnt")"
}

case $action in
    setup)
        setup || { say "setup failed"; cleanup; exit 1; }
        ;;
    cleanup) cleanup ;;
    *)
        echo "usage: mount.sh setup|cleanup FS STATE_DIR [QXHIST SOURCE_DIR]" >&2
        exit 2
        ;;
esac
