#pragma once
// How our helpers (the file dialog helper, the desktop's opener) start a child: from an
// argument list through posix_spawn, standard input from /dev/null, a process group of
// its own (a signal to the host's group leaves it alone, and it can be ended as a
// whole), and the signals a host may have blocked or ignored back to normal. The caller
// adds its own file actions after these, then spawns with `actions` and `attributes`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

struct KelSpawnSetup {
    KelSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~KelSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    KelSpawnSetup(const KelSpawnSetup&) = delete;
    KelSpawnSetup& operator=(const KelSpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};
