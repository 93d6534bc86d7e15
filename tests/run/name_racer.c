/*
 * A co-sysop racing the run: gives FILE a second name NAME and takes it away
 * again, as fast as it can, as the user and groups given, until killed.
 * Whatever else holds NAME meanwhile (a run's new report) goes the same way.
 *
 *   name_racer UID GID[,GID...] FILE NAME
 *
 * Ends only on an error: 2 for bad arguments, 1 when a link or removal
 * fails for another reason than the name being taken or gone.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: name_racer UID GID[,GID...] FILE NAME\n");
        return 2;
    }
    const uid_t uid = (uid_t)strtoul(argv[1], NULL, 10);
    gid_t groups[16];
    size_t count = 0;
    for (char* gid = strtok(argv[2], ","); gid != NULL && count < 16; gid = strtok(NULL, ",")) {
        groups[count++] = (gid_t)strtoul(gid, NULL, 10);
    }
    const pid_t parent = getppid();
    if (count == 0 || setgroups(count, groups) != 0 || setgid(groups[0]) != 0 || setuid(uid) != 0) {
        perror("name_racer: becoming the user");
        return 2;
    }
    /* Becoming the user cleared the parent-death signal: set again, so that
     * a test killed outright leaves no racer behind. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        return 2;
    }
    const char* file = argv[3];
    const char* name = argv[4];
    for (;;) {
        if (link(file, name) != 0 && errno != EEXIST) {
            perror("name_racer: link");
            return 1;
        }
        if (unlink(name) != 0 && errno != ENOENT) {
            perror("name_racer: unlink");
            return 1;
        }
    }
}
