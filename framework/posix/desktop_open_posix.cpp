// The desktop's opener as a child: posix_spawnp with an argument list, its own process
// group and clean signals, and a detached thread that reaps it.
#include "framework/desktop_open.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/report.h"

extern char** environ;

namespace {

// The reaper is our code: once one runs, the host's dlclose must not unmap it under the
// thread's feet. The first opener pins the module for the rest of the process's life.
void keep_module_loaded() {
    static const bool pinned = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&keep_module_loaded), &info) == 0 || !info.dli_fname)
            return false;
        // The main program is never unloaded; a shared object gets one more, undeletable, hold.
        return ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    (void)pinned;
}

} // namespace

bool kel_desktop_open(const std::string& path, pid_t* child) {
    keep_module_loaded();
    std::vector<char*> argv = {const_cast<char*>(kKelDesktopOpener), const_cast<char*>(path.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Signals a host may have blocked or ignored back to normal; a group of its own, so
    // that a signal to the host's group does not close the user's viewer.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, kKelDesktopOpener, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        KEL_LOG("%s did not start (error %d)", kKelDesktopOpener, error);
        return false;
    }
    if (child) *child = pid;
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the host ends. Nothing else is lost.
        KEL_LOG("%s (process %d) is not reaped: no thread could be started", kKelDesktopOpener,
                static_cast<int>(pid));
    }
    return true;
}
