// The desktop's opener as a child: posix_spawnp with an argument list, its own process
// group and clean signals, and a detached thread that reaps it.
#include "framework/desktop_open.h"
#include "framework/posix/spawn_setup.h"

#include <dlfcn.h>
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
    KelSpawnSetup setup;
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, kKelDesktopOpener, &setup.actions, &setup.attributes, argv.data(), environ);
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
