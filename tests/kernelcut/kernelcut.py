#!/usr/bin/env python3
"""Power cuts on the kernel's own file systems, at the block level.

A real kernel (Debian's, the package linux-image-amd64 depends on) boots in
qemu under TCG with the board's disk behind qemu's blklogwrites driver, which
logs every write, write-zeroes, discard and flush the guest sends (the
dm-log-writes format). The guest marks the run's start, exit and end in
blocks outside the file system. The replayer builds crash states onto the
disk as it was before the boot: every prefix of the run's logged writes, and
subsets of each flush epoch's writes on top of the epoch's opening flush (a
disk may reorder writes between flushes: all subsets up to a bound, then a
seeded sample). A checker guest booting the same kernel mounts each state
(journal replay by the kernel that wrote it), reads it, unmounts it and runs
the file system's fsck; this script judges what it saw.

Crash model: a write reaches the disk whole or not at all, in any order
between two flushes; a flush makes every write logged before it durable.
Not tried: torn writes, a disk that drops an acknowledged flush, misdirected
or corrupted writes.

  kernelcut.py setup STATE_DIR QXHIST KC_GUEST DATA_DIR
  kernelcut.py case STATE_DIR FS ROUTE PROGRAM EXPECT [--full]

Exit status 77 is a skip (CTest's SKIP_RETURN_CODE), with the reason printed.
"""
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

SKIP = 77
SECTOR = 512
FLUSH, FUA, DISCARD, MARK = 1, 2, 4, 8
MIB = 1 << 20

# The file systems: image size, mkfs command, mount options per route.
FILE_SYSTEMS = {
    "ext4": (32 * MIB, ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"]),
    "ext4-noauto": (32 * MIB, ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"]),
    "xfs": (64 * MIB, ["mkfs.xfs", "-q", "-f"]),
    "btrfs": (128 * MIB, ["mkfs.btrfs", "-q", "-f"]),
    "vfat": (32 * MIB, ["mkfs.vfat"]),
}

# Which states of QX-HIST.ANS each route may leave on each file system, at
# any cut and at a cut holding the run's last flush (after which only the new
# screen will do). FAT on Linux is promised nothing: its states are judged by
# the journaling file systems' table and recorded, not held to it.
JOURNALING = {
    "root": ({"old", "new"}, {"new"}),
    "user": ({"old", "new"}, {"new"}),
    "inplace": ({"old", "new", "new over old", "new, zero tail"}, {"new"}),
    "first": ({"none", "empty", "new"}, {"new"}),
}
ALLOWED = {"ext4": JOURNALING, "xfs": JOURNALING, "btrfs": JOURNALING, "vfat": None}

# Bounds on each flush epoch's write subsets: all of them up to `all`
# writes, else `sample` drawn with the seed.
BOUNDS = {"sample": {"all": 4, "sample": 16, "prefixes": 400},
          "full": {"all": 10, "sample": 256, "prefixes": 100000}}
# Seconds between the run's exit and the sync that ends the log.
SETTLE = 3
SEED = 19960102


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# --- Set-up: the kernel, its modules and the initramfs ------------------------------------------

MODULES = ["crc32c_generic", "crc32c-intel", "xxhash_generic", "blake2b_generic", "virtio_pci", "virtio_blk", "loop", "ext4", "xfs", "btrfs", "vfat", "nls_cp437",
           "nls_iso8859-1", "nls_ascii"]
FSCK = ["e2fsck", "xfs_repair", "btrfs", "fsck.fat"]
APPLETS = ["sh", "mount", "umount", "modprobe", "losetup", "find", "sort", "xxd", "sha256sum", "wc",
           "cut", "tr", "head", "cp", "ln", "chmod", "chown", "sync", "poweroff", "mkdir", "rm",
           "sleep", "cat", "uname", "echo"]


def libraries(binary):
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = re.search(r"(/\S+)\s+\(0x", line)
        if m:
            found.append(m.group(1))
    return found


class Cpio:
    """A newc archive, every entry root's."""

    def __init__(self):
        self.parts = []
        self.ino = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b""):
        self.ino += 1
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0))
        blob = header.encode() + name.encode() + b"\0"
        blob += b"\0" * (-len(blob) % 4) + data + b"\0" * (-len(data) % 4)
        self.parts.append(blob)

    def directory(self, name):
        parts = name.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d and d not in self.dirs:
                self.dirs.add(d)
                self._entry(d, 0o40755)

    def file(self, name, data, mode=0o644):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, 0o100000 | mode, data)

    def link(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, 0o120777, target.encode())

    def host_file(self, path, mode=None, at=None):
        real = os.path.realpath(path)
        with open(real, "rb") as f:
            self.file(at or path, f.read(), mode if mode is not None else os.stat(real).st_mode & 0o777)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return b"".join(self.parts)


def setup(state, qxhist, kc_guest, data):
    stale = os.path.join(state, "initramfs.cpio")
    if os.path.exists(stale):
        os.remove(stale)  # so that the cases skip with the set-up
    for tool in ["qemu-system-x86_64", "apt-get", "dpkg", "busybox"] + FSCK:
        if not shutil.which(tool) and not os.path.exists(f"/usr/sbin/{tool}"):
            skip(f"{tool} is not installed")
    os.makedirs(state, exist_ok=True)
    kernel_dir = os.path.join(state, "kernel")
    info_path = os.path.join(state, "kernel.json")
    if not os.path.exists(info_path):
        depends = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                                 text=True).stdout
        m = re.search(r"Depends: (linux-image-\S+)", depends)
        if not m:
            skip("apt-cache knows no linux-image-amd64 (no Debian package lists)")
        package = m.group(1)
        download = os.path.join(state, "download")
        shutil.rmtree(download, ignore_errors=True)
        os.makedirs(download)
        got = subprocess.run(["apt-get", "download", package], cwd=download, capture_output=True,
                             text=True)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if got.returncode != 0 or not debs:
            skip(f"apt-get download {package} failed: {got.stderr.strip()[-300:]}")
        deb = os.path.join(download, debs[0])
        version = subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True,
                                 text=True).stdout.strip()
        shutil.rmtree(kernel_dir, ignore_errors=True)
        run(["dpkg", "-x", deb, kernel_dir])
        release = os.listdir(os.path.join(kernel_dir, "lib/modules"))[0]
        # The package carries no modules.dep (its postinst makes one): made
        # here by busybox's depmod from the package's own modules.
        run(["busybox", "depmod", "-b", kernel_dir, release])
        os.remove(deb)
        with open(info_path, "w") as f:
            json.dump({"package": package, "version": version, "release": release}, f)
    with open(info_path) as f:
        info = json.load(f)
    print(f"kernel: {info['package']} {info['version']} ({info['release']})")

    cpio = Cpio()
    for d in ["proc", "sys", "dev", "tmp", "mnt", "etc", "root"]:
        cpio.directory(d)
    cpio.host_file(shutil.which("busybox"), 0o755, "bin/busybox")
    for applet in APPLETS:
        cpio.link(f"bin/{applet}", "busybox")
    for tool in ["losetup", "poweroff", "modprobe"]:
        cpio.link(f"sbin/{tool}", "../bin/busybox")
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "guest_init.sh"), "rb") as f:
        cpio.file("init", f.read(), 0o755)
    cpio.host_file(kc_guest, 0o755, "bin/kc_guest")
    # The program as it ships: the dynamic binary, its loader and libraries,
    # and the NSS module the account lookup loads.
    cpio.host_file(qxhist, 0o755, "usr/bin/qxhist")
    libs = set(libraries(qxhist))
    for extra in ["/lib/x86_64-linux-gnu/libnss_files.so.2"]:
        if os.path.exists(extra):
            libs.add(extra)
    for tool in FSCK:
        path = shutil.which(tool) or f"/usr/sbin/{tool}"
        cpio.host_file(path, 0o755, f"sbin/{tool}")
        libs.update(libraries(path))
    for lib in sorted(libs):
        cpio.host_file(lib, 0o755, lib)
    cpio.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\nsysop:x:1000:1000:sysop:/mnt:/bin/sh\n")
    cpio.file("etc/group", b"root:x:0:\nsysop:x:1000:\n")
    cpio.file("etc/shadow", b"root:*:19000:0:99999:7:::\nsysop:*:19000:0:99999:7:::\n", 0o600)
    cpio.file("etc/nsswitch.conf", b"passwd: files\ngroup: files\nshadow: files\n")
    # The board: the history, the old screen (longer than the new one), a
    # bystander file, and the new screen as the host's build writes it.
    with open(os.path.join(data, "HISTORY.DAT"), "rb") as f:
        history = f.read()
    old = b"".join(b"\x1b[1;33mthe old screen, longer than the new one, line %d\x1b[0m\r\n" % i
                   for i in range(12))
    new = new_screen(qxhist, history, state)
    bulletin = b"\x1b[1;36mbulletin: the board's other screen\x1b[0m\r\n"
    for name, data_ in [("HISTORY.DAT", history), ("old.ans", old), ("new.ans", new),
                        ("BULLETIN.ANS", bulletin)]:
        cpio.file(f"kc/{name}", data_)
        with open(os.path.join(state, name), "wb") as f:
            f.write(data_)
    release = info["release"]
    moddir = os.path.join(kernel_dir, "lib/modules", release)
    deps = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            key, _, rest = line.partition(":")
            deps[key] = rest.split()
    wanted = set()
    for m in MODULES:
        names = [k for k in deps if os.path.basename(k).split(".ko")[0].replace("-", "_")
                 == m.replace("-", "_")]
        for k in names:
            wanted.add(k)
            wanted.update(deps[k])
    lines = []
    for k in sorted(wanted):
        cpio.host_file(os.path.join(moddir, k), 0o644, f"lib/modules/{release}/{k}")
        lines.append(f"{k}: {' '.join(deps[k])}\n")
    cpio.file(f"lib/modules/{release}/modules.dep", "".join(lines).encode())
    with open(os.path.join(state, "initramfs.cpio"), "wb") as f:
        f.write(cpio.bytes())
    shutil.copy(os.path.join(kernel_dir, "boot", f"vmlinuz-{release}"),
                os.path.join(state, "vmlinuz"))
    print(f"initramfs: {len(wanted)} modules, {len(libs)} libraries")


def new_screen(qxhist, history, state):
    board = os.path.join(state, "host-board")
    shutil.rmtree(board, ignore_errors=True)
    os.makedirs(board)
    with open(os.path.join(board, "HISTORY.DAT"), "wb") as f:
        f.write(history)
    run([os.path.abspath(qxhist)], cwd=board)
    with open(os.path.join(board, "QX-HIST.ANS"), "rb") as f:
        return f.read()


# --- The guest ------------------------------------------------------------------------------------

def qemu(state, args, append, timeout, results):
    if os.path.exists(results):
        os.remove(results)
    cmd = ["qemu-system-x86_64", "-accel", "tcg", "-m", "1536", "-smp", "1", "-nodefaults",
           "-no-reboot", "-display", "none", "-monitor", "none",
           "-kernel", os.path.join(state, "vmlinuz"),
           "-initrd", os.path.join(state, "initramfs.cpio"),
           "-append", "console=ttyS0 panic=-1 quiet loglevel=3 " + append,
           "-serial", f"file:{results}.console", "-serial", f"file:{results}"] + args
    try:
        subprocess.run(cmd, timeout=timeout, stdin=subprocess.DEVNULL, capture_output=True)
    except subprocess.TimeoutExpired:
        pass
    with open(results, errors="replace") as f:
        return [line.rstrip("\r\n") for line in f]


# --- The log and the replayer ---------------------------------------------------------------------

def read_log(path):
    with open(path, "rb") as f:
        log = f.read()
    magic, version, count, sectorsize = struct.unpack_from("<QQQI", log, 0)
    if magic != 0x6a736677736872 or version != 1:
        raise SystemExit("FAIL: not a blklogwrites log")
    entries = []
    at = sectorsize
    # Read past the superblock's count, which moves only at flushes.
    while at + 32 <= len(log):
        sector, sectors, flags, _ = struct.unpack_from("<QQQQ", log, at)
        if flags & ~0xF or (sectors == 0 and flags == 0 and sector == 0):
            break
        at += sectorsize
        data = None
        if flags & DISCARD:
            data = b""  # discarded: reads back as zeros from this image
        elif sectors:
            data = log[at:at + sectors * sectorsize]
            at += sectors * sectorsize
        entries.append({"sector": sector, "sectors": sectors, "flags": flags, "data": data})
    return entries, sectorsize


class Overlay:
    """Sectors written over the base image, the last write of each."""

    def __init__(self, base, sectorsize):
        self.base = base
        self.size = sectorsize
        self.map = {}

    def apply(self, entry):
        if entry["flags"] & DISCARD:
            data = b"\0" * (entry["sectors"] * self.size)
        elif entry["data"]:
            data = entry["data"]
        else:
            return
        for i in range(entry["sectors"]):
            self.map[entry["sector"] + i] = data[i * self.size:(i + 1) * self.size]

    def changed(self):
        out = []
        for s in sorted(self.map):
            d = self.map[s]
            if self.base[s * self.size:(s + 1) * self.size] != d:
                out.append((s, d))
        return out


def extents(pairs, size):
    """(sector, bytes) pairs, sorted, merged into (offset, bytes) runs."""
    runs = []
    for s, d in pairs:
        if runs and runs[-1][0] + len(runs[-1][1]) == s * size:
            runs[-1][1].extend(d)
        else:
            runs.append([s * size, bytearray(d)])
    return runs


def write_plan(path, image_size, base_runs, states):
    """The plan kc_guest's `state` reads: "KCPLAN01", the image's size, the
    number of states, where the base's extents start, a table of where each
    state's extents start, then the extents (count; offset, length, bytes)."""
    blobs = []

    def pack(runs):
        b = struct.pack("<Q", len(runs))
        for off, d in runs:
            b += struct.pack("<QQ", off, len(d)) + bytes(d)
        return b
    header = 32 + 8 * len(states)
    base_blob = pack(base_runs)
    offsets, at = [], header + len(base_blob)
    for runs in states:
        blob = pack(runs)
        offsets.append(at)
        blobs.append(blob)
        at += len(blob)
    with open(path, "wb") as f:
        f.write(b"KCPLAN01" + struct.pack("<QQQ", image_size, len(states), header))
        f.write(struct.pack(f"<{len(offsets)}Q", *offsets))
        f.write(base_blob)
        for b in blobs:
            f.write(b)
        f.write(b"\0" * (-f.tell() % SECTOR))


# --- Judging one state ---------------------------------------------------------------------------

def screen_state(data, old, new):
    if data is None:
        return "none"
    if data == new:
        return "new"
    if data == old:
        return "old"
    if data == b"":
        return "empty"
    if len(old) > len(new) and data == new + b"\0" * (len(old) - len(new)):
        return "new, zero tail"
    if len(data) == len(old) and any(data == new[:k] + old[k:] for k in range(1, len(new) + 1)):
        return "new over old"
    if data and data.strip(b"\0") == b"":
        return f"{len(data)} zero bytes"
    if new.startswith(data):
        return f"the new screen's first {len(data)} bytes"
    return f"other ({len(data)} bytes)"


def judge(facts, fs, route, files, after_last_flush):
    """The state's QX-HIST.ANS and what is wrong with it, if anything."""
    old, new = files["old.ans"], files["new.ans"]
    problems = []
    if facts.get("mount") != 0:
        return "unmountable", [f"does not mount: {facts.get('mount_error', '')}"]
    fsck_lines = [line for line in facts.get("fsck_lines", [])
                  if not (fs == "vfat" and re.search(
                      r"fsck\.fat \d|[Dd]irty bit|Leaving filesystem unchanged|files, \d+/\d+ clusters|"
                      r"Cannot initialize conversion|Using internal CP850|^\s*$", line))]
    if facts.get("fsck") != 0 and (fs != "vfat" or fsck_lines):
        problems.append(f"fsck exit {facts.get('fsck')}: {' | '.join(fsck_lines[:3])}")
    tree = facts.get("tree", {})
    report = tree.get("board/QX-HIST.ANS")
    state = screen_state(report, old, new)
    allowed, allowed_late = (ALLOWED[fs] or JOURNALING)[route]
    if state not in (allowed_late if after_last_flush else allowed):
        problems.append(f"QX-HIST.ANS: {state}" + (" after the run's last flush" if after_last_flush
                                                   else ""))
    for name, want in [("board/HISTORY.DAT", files["HISTORY.DAT"]),
                       ("board/BULLETIN.ANS", files["BULLETIN.ANS"])]:
        if tree.get(name) != want:
            problems.append(f"{name} changed")
    # The report's second name, which FAT cannot give it, stays and names
    # the same file.
    if route == "inplace" and fs != "vfat" and tree.get("board/TODAY.ANS") != report:
        problems.append("TODAY.ANS differs from QX-HIST.ANS" if "board/TODAY.ANS" in tree
                        else "TODAY.ANS is gone")
    for name, data in tree.items():
        if name in ("board", "board/QX-HIST.ANS", "board/HISTORY.DAT", "board/BULLETIN.ANS",
                    "board/TODAY.ANS"):
            continue
        if re.fullmatch(r"board/\.QX-HIST\.ANS\..+", name) and isinstance(data, bytes):
            if not new.startswith(data):
                problems.append(f"temporary file holds {screen_state(data, old, new)}")
            continue
        problems.append(f"stray {name}")
    return state, problems


def parse_checker(lines):
    states, cur = {}, None
    for line in lines:
        word, _, rest = line.partition(" ")
        if word == "BEGIN":
            cur = {"tree": {}, "fsck_lines": []}
            states[int(rest)] = cur
        elif cur is None:
            continue
        elif word == "M":
            cur["mount"] = int(rest.split()[0])
            cur["mount_error"] = rest[2:]
        elif word == "F":
            name, size, content = (rest.split(" ", 2) + [""])[:3]
            cur["tree"][name] = (bytes.fromhex(content) if not content.startswith("sha256:")
                                 else content)
        elif word == "D":
            cur["tree"][rest] = "dir"
        elif word == "O":
            cur["tree"][rest] = "other"
        elif word == "K":
            cur["fsck"] = int(rest)
        elif word == "KL":
            cur["fsck_lines"].append(rest)
        elif word == "END":
            cur["done"] = True
            cur = None
    return states


# --- One case -------------------------------------------------------------------------------------

def case(state, fs, route, program, expect, full):
    if not os.path.exists(os.path.join(state, "initramfs.cpio")):
        skip("the set-up found no kernel or qemu (see the kernelcut_setup test)")
    with open(os.path.join(state, "kernel.json")) as f:
        info = json.load(f)
    files = {}
    for name in ["HISTORY.DAT", "old.ans", "new.ans", "BULLETIN.ANS"]:
        with open(os.path.join(state, name), "rb") as f:
            files[name] = f.read()
    bounds = BOUNDS["full" if full else "sample"]
    if expect == "clean" and ALLOWED[fs.split("-")[0]] is None:
        raise SystemExit(f"FAIL: {fs} is promised nothing: record its states, do not judge them")
    started = time.time()
    work = os.path.join(state, "cases", f"{fs}-{route}-{program}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    size, mkfs = FILE_SYSTEMS[fs]
    kind = "ext4" if fs.startswith("ext4") else fs
    opts = {"ext4-noauto": "noauto_da_alloc,commit=1"}.get(fs, "")
    if kind == "vfat" and route in ("user", "inplace"):
        opts = "uid=1000,gid=1000,umask=022"
    image = os.path.join(work, "disk.img")
    with open(image, "wb") as f:
        f.truncate(size)
    env = dict(os.environ, QA_CHECK_FS="1", TEST_DIR="1", TEST_DEV="1")
    run(mkfs + [image], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(image, "r+b") as f:
        f.truncate(size + MIB)  # the markers' MiB, outside the file system
    # The disk as it was before the boot, kept in memory: a copy on disk
    # would be a full one (130 MB for Btrfs), left in the build tree.
    with open(image, "rb") as f:
        before = f.read()
    log = os.path.join(work, "log.bin")
    open(log, "wb").close()
    append = (f"kc.mode=run kc.fs={kind} kc.route={route} kc.prog={program} kc.marks={size} "
              f"kc.settle={SETTLE}")
    if opts:
        append += f" kc.opts={opts}"
    lines = qemu(state, ["-blockdev", f"driver=file,filename={image},node-name=disk",
                         "-blockdev", f"driver=file,filename={log},node-name=log",
                         "-blockdev", "driver=blklogwrites,file=disk,log=log,node-name=logged",
                         "-device", "virtio-blk-pci,drive=logged,write-cache=on"],
                 append, 300, os.path.join(work, "run.out"))
    rcs = [line for line in lines if line.startswith("RC ")]
    kernel = next((line[7:] for line in lines if line.startswith("KERNEL ")), "?")
    if not rcs or "DONE" not in lines:
        print("\n".join(lines))
        raise SystemExit("FAIL: the run's guest did not finish")
    status = int(rcs[0][3:])
    entries, sectorsize = read_log(log)
    marks = {}
    for i, e in enumerate(entries):
        if e["data"] and e["data"][:5] == b"QXKC-":
            marks[e["data"][5:12].rstrip(b"\0").decode(errors="replace")] = i
    if not {"START", "EXITED", "END"} <= set(marks):
        raise SystemExit(f"FAIL: markers missing from the log: {sorted(marks)}")
    marker_sector = size // sectorsize
    base = bytearray(before)
    for e in entries[:marks["START"]]:
        if e["sector"] < marker_sector:
            o = Overlay(base, sectorsize)
            o.apply(e)
            for s, d in o.map.items():
                base[s * sectorsize:(s + 1) * sectorsize] = d
    base = bytes(base)
    window = [e for e in entries[marks["START"] + 1:marks["END"]]
              if e["sector"] < marker_sector or e["flags"] & FLUSH]
    exited = sum(1 for e in entries[marks["START"] + 1:marks["EXITED"]]
                 if e["sector"] < marker_sector or e["flags"] & FLUSH)
    # A write with FUA is durable itself but flushes nothing before it, so it
    # ends no epoch (qemu emulates FUA for this driver as a write and a flush).
    flushes = [i for i, e in enumerate(window) if e["flags"] & FLUSH]
    run_flushes = [i for i in flushes if i < exited]
    # The START marker's own flush opens the window: a run that sends none
    # leaves it the last flush before the exit, so that every state must
    # then show what a cut just after a run that ended 0 must leave.
    own_flushes = [i for i in run_flushes if i > 0 or not window[0]["flags"] & FLUSH]
    last_flush = run_flushes[-1] if run_flushes else None
    writes = [i for i, e in enumerate(window) if e["data"] is not None]
    print(f"kernel: {info['package']} {info['version']} (guest: {kernel}); {fs} {route} "
          f"{program}: exit {status}; {len(window)} log entries in the run "
          f"({len(writes)} writes, {len(flushes)} flushes, {len(run_flushes)} before the exit)")
    if not own_flushes:
        print("the run sent no flush of its own: the last flush before its exit is the START "
              "marker's, and every state counts as holding it")

    # The states: every prefix, then each epoch's subsets.
    candidates = []  # (list of window indices applied, holds the run's last flush)
    for k in range(len(window) + 1):
        candidates.append((list(range(k)), last_flush is not None and k > last_flush))
    rng = random.Random(SEED)
    opening = [-1] + flushes
    sampled = 0
    for n, start in enumerate(opening):
        end = opening[n + 1] if n + 1 < len(opening) else len(window)
        epoch = [i for i in range(start + 1, end) if window[i]["data"] is not None]
        durable = list(range(start + 1))
        late = last_flush is not None and start >= last_flush
        if len(epoch) <= bounds["all"]:
            subsets = [[epoch[j] for j in range(len(epoch)) if mask >> j & 1]
                       for mask in range(1 << len(epoch))]
        else:
            subsets = [sorted(rng.sample(epoch, rng.randint(1, len(epoch) - 1)))
                       for _ in range(bounds["sample"])]
            sampled += 1
        for subset in subsets:
            candidates.append((durable + subset, late))
    seen = {}
    for applied, late in candidates:
        o = Overlay(base, sectorsize)
        for i in applied:
            o.apply(window[i])
        changed = o.changed()
        key = hashlib.sha256(b"".join(struct.pack("<Q", s) + d for s, d in changed)).hexdigest()
        if key in seen:
            seen[key]["late"] = seen[key]["late"] or late
        else:
            seen[key] = {"changed": changed, "late": late}
    unique = list(seen.values())
    if len(unique) > bounds["prefixes"]:
        rng.shuffle(unique)
        unique = unique[:bounds["prefixes"]]
    print(f"states: {len(candidates)} tried ({len(window) + 1} prefixes; epoch subsets all up to "
          f"{bounds['all']} writes, else {bounds['sample']} drawn with seed {SEED}, in {sampled} "
          f"epochs), {len(unique)} distinct")
    base_runs = extents([(s, base[s * SECTOR:(s + 1) * SECTOR])
                         for s in range(0, size // SECTOR)
                         if base[s * SECTOR:(s + 1) * SECTOR].strip(b"\0")], SECTOR)
    plan = os.path.join(work, "plan.bin")
    write_plan(plan, size, base_runs, [extents(u["changed"], sectorsize) for u in unique])

    # The checker: as many states per boot as it gets through.
    results, first, boots = {}, 0, 0
    while first < len(unique):
        boots += 1
        lines = qemu(state, ["-drive", f"file={plan},format=raw,if=virtio,readonly=on"],
                     f"kc.mode=check kc.fs={kind} kc.first={first}" + (f" kc.opts={opts}" if
                                                                        opts and kind == "vfat"
                                                                        else ""),
                     60 + 10 * (len(unique) - first), os.path.join(work, f"check{boots}.out"))
        got = parse_checker(lines)
        results.update({i: r for i, r in got.items() if r.get("done")})
        unfinished = [i for i, r in got.items() if not r.get("done")]
        if "DONE" in lines:
            break
        # The state it died on: the one begun and not ended, else the one
        # after the last it ended (it may die between two).
        done = [i for i, r in got.items() if r.get("done")]
        broken = unfinished[0] if unfinished else max(done, default=first - 1) + 1
        results[broken] = {"mount": 1, "mount_error": "the checker's kernel died on it"}
        first = broken + 1
    counts, bad_states = {}, []
    for i, u in enumerate(unique):
        facts = results.get(i, {"mount": 1, "mount_error": "never checked"})
        screen, problems = judge(facts, kind, route, files, u["late"])
        counts[screen] = counts.get(screen, 0) + 1
        if problems:
            bad_states.append((i, problems))
    elapsed = time.time() - started
    summary = ", ".join(f"{v} {k}" for k, v in sorted(counts.items(), key=lambda kv: -kv[1]))
    reasons = {}
    for _, problems in bad_states:
        for p in problems:
            p = re.sub(r"^(fsck exit \d+):.*", r"\1", p)
            reasons[p] = reasons.get(p, 0) + 1
    why = "; ".join(f"{v} {k}" for k, v in sorted(reasons.items(), key=lambda kv: -kv[1]))
    print(f"QX-HIST.ANS in the {len(unique)} states: {summary}")
    for i, problems in bad_states[:10]:
        print(f"  bad state {i}: {'; '.join(problems)}")
    line = (f"RESULT {fs} {route} {program}: {len(unique)} states, {len(bad_states)} bad "
            f"({summary}){' [' + why + ']' if why else ''}; {boots} checker boot(s), "
            f"{elapsed:.0f} s")
    print(line)
    with open(os.path.join(state, "results.txt"), "a") as f:
        f.write(f"{info['package']} {info['version']} " + line + "\n")
    if status != 0 and program in ("qxhist", "careful"):
        raise SystemExit(f"FAIL: the run ended {status}")
    if expect == "clean" and bad_states:
        raise SystemExit(f"FAIL: {len(bad_states)} bad states")
    if expect == "bad" and not bad_states:
        raise SystemExit("FAIL: an unsafe replacer left no bad state: the harness missed it")
    if expect == "report":
        verdict = "loses" if bad_states else "does not lose"
        print(f"this kernel's {fs} {verdict} the screen of a file flushed only before it was "
              f"named ({len(bad_states)} bad states of {len(unique)})")
    return 0


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "setup":
        setup(*sys.argv[2:6])
        return 0
    if len(sys.argv) >= 7 and sys.argv[1] == "case":
        return case(*sys.argv[2:7], full="--full" in sys.argv[7:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
