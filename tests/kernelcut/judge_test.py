#!/usr/bin/env python3
"""The replayer's judgement of one crash state (kernelcut.judge), on states
made up here, so that a judgement the real-kernel cases would wrongly pass
shows without qemu: judge_test.py CASE, one CTest entry per case; with no
CASE, the case names."""
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
import kernelcut  # noqa: E402

OLD = b"\x1b[1;33mthe old screen, longer than the new one\x1b[0m\r\n" * 3
NEW = b"\x1b[1;32mthe new screen\x1b[0m\r\n"
FILES = {"old.ans": OLD, "new.ans": NEW, "HISTORY.DAT": b"H" * 25,
         "BULLETIN.ANS": b"bulletin\r\n"}
FSCK_FAT_DIRTY = ["fsck.fat 4.2 (2021-01-31)",
                  "There are differences between boot sector and its backup.",
                  "Dirty bit is set. Fs was not properly unmounted"]


def board(report, **more):
    tree = {"board": "dir", "board/HISTORY.DAT": FILES["HISTORY.DAT"],
            "board/BULLETIN.ANS": FILES["BULLETIN.ANS"]}
    if report is not None:
        tree["board/QX-HIST.ANS"] = report
    for name, data in more.items():
        tree["board/" + name.replace("_", ".")] = data
    return {"mount": 0, "fsck": 0, "fsck_lines": [], "tree": tree}


def changed(facts, **what):
    facts.update(what)
    return facts


# NAME: (file system, route, facts, holds the run's last flush, bad?)
CASES = {
    "old_screen_before_the_last_flush": ("ext4", "root", board(OLD), False, False),
    "old_screen_after_the_last_flush": ("ext4", "root", board(OLD), True, True),
    "new_screen_after_the_last_flush": ("btrfs", "user", board(NEW), True, False),
    "empty_report_on_a_second_run": ("btrfs", "root", board(b""), False, True),
    "first_run_empty_before_the_last_flush": ("xfs", "first", board(b""), False, False),
    "first_run_no_report_before_the_last_flush": ("xfs", "first", board(None), False, False),
    "first_run_empty_after_the_last_flush": ("xfs", "first", board(b""), True, True),
    "in_place_new_over_old": ("ext4", "inplace",
                              board(NEW + OLD[len(NEW):], TODAY_ANS=NEW + OLD[len(NEW):]),
                              False, False),
    "in_place_zero_tail": ("xfs", "inplace",
                           board(NEW + bytes(len(OLD) - len(NEW)),
                                 TODAY_ANS=NEW + bytes(len(OLD) - len(NEW))), False, False),
    "in_place_second_name_differs": ("ext4", "inplace", board(NEW, TODAY_ANS=OLD), False, True),
    "in_place_second_name_gone": ("ext4", "inplace", board(NEW), False, True),
    "vfat_in_place_has_no_second_name": ("vfat", "inplace", board(NEW), False, False),
    "temporary_file_with_a_start_of_the_new_screen": (
        "ext4", "root", board(OLD, **{".QX-HIST.ANS.1-2": NEW[:7]}), False, False),
    "temporary_file_with_zero_bytes": (
        "vfat", "root", board(OLD, **{".QX-HIST.ANS.1-2": bytes(len(NEW))}), False, True),
    "stray_file": ("ext4", "root", board(NEW, STRAY=b"x"), False, True),
    "history_changed": ("ext4", "root",
                        changed(board(NEW), tree=dict(board(NEW)["tree"],
                                                      **{"board/HISTORY.DAT": b""})),
                        False, True),
    "does_not_mount": ("btrfs", "root", {"mount": 1, "mount_error": "bad superblock"}, False,
                       True),
    "fsck_finds_damage": ("ext4", "root", changed(board(NEW), fsck=4,
                                                  fsck_lines=["Inode 12 has zero dtime"]),
                          False, True),
    "fat_dirty_bit_only": ("vfat", "root", changed(board(NEW), fsck=1,
                                                   fsck_lines=FSCK_FAT_DIRTY[::2]),
                           False, False),
}


def main():
    if len(sys.argv) < 2:
        print("\n".join(CASES))
        return 0
    fs, route, facts, late, bad = CASES[sys.argv[1]]
    state, problems = kernelcut.judge(facts, fs, route, FILES, late)
    print(f"{sys.argv[1]}: QX-HIST.ANS {state}; problems: {problems or 'none'}")
    if bool(problems) != bad:
        print(f"FAIL: judged {'bad' if problems else 'good'}, should be "
              f"{'bad' if bad else 'good'}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
