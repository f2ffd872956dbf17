// The desktop's file dialog helper as a child process: posix_spawn with an argument
// list (no shell ever reads a title or a path), its own process group (so that whatever
// it starts dies with it), standard output into a non-blocking pipe.
#include "framework/file_dialog_helper.h"
#include "framework/posix/spawn_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "engine/report.h"
#include "framework/kel_utf8_converter.h"

// Passed to posix_spawn so that the helper inherits the host's environment.
extern char** environ;

namespace {

// A file dialog answers a few paths; more than this is not an answer.
constexpr std::size_t kMaxOutput = 256 * 1024;

bool is_executable(const std::string& path) {
    struct stat info {};
    // Only a regular file the process may execute counts; a directory with execute permission does
    // not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program name looked up on PATH as execvp would; empty when not found.
std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    // A name holding a slash is used as a path as it stands and is not looked up on PATH.
    if (name.find('/') != std::string::npos) return is_executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list of system directories.
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` visits the empty element after a trailing colon too; an empty element means the current
    // directory, so "/usr/bin:" tries "/usr/bin/name" and then "./name".
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        if (is_executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

bool is_kdialog(const std::string& program) {
    const std::size_t slash = program.rfind('/');
    // Only the last path component is searched, so "/opt/kdialog/zenity" counts as zenity.
    return program.find("kdialog", slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

std::vector<std::string> helper_arguments(const KelFileDialogHelper& helper,
                                          const KelFileDialogRequest& request, bool save) {
    std::vector<std::string> args{helper.program};
    std::string start = request.folder;
    // Saving with a default name starts at folder plus name: folder "/home/a" and name "x.kel"
    // give "/home/a/x.kel"; with no folder the name alone.
    if (save && !request.default_name.empty())
        start = (start.empty() ? std::string() : start + "/") + request.default_name;
    if (helper.kind == KelFileDialogHelper::Kind::Kdialog) {
        args.push_back(save ? "--getsavefilename" : "--getopenfilename");
        args.push_back(start.empty() ? "." : start);
        std::string filter;
        for (const KelFileType& type : request.types)
            filter += (filter.empty() ? "" : "\n") + ("*" + type.extension) + "|" + type.label;
        if (!filter.empty()) args.push_back(filter);
        if (!save && request.multiple) {
            args.push_back("--multiple");
            args.push_back("--separate-output");
        }
        args.push_back("--title");
        args.push_back(request.title);
        return args;
    }
    args.push_back("--file-selection");
    args.push_back("--title=" + request.title);
    if (save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    // Opening names the folder with a slash appended; saving names the full starting path.
    if (!start.empty()) args.push_back("--filename=" + (save ? start : start + "/"));
    if (!save && request.multiple) {
        args.push_back("--multiple");
        // A newline separator lets the answer be split by lines, as kel_parse_file_dialog_output
        // expects.
        args.push_back("--separator=\n");
    }
    for (const KelFileType& type : request.types)
        args.push_back("--file-filter=" + type.label + " | *" + type.extension);
    return args;
}

} // namespace

bool kel_parse_file_dialog_output(std::string_view text, bool several, std::vector<std::string>& paths) {
    paths.clear();
    std::string output(text);
    // Only one trailing newline is dropped; a second one would leave an empty last line, which
    // fails.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    // ToUtf8 turns every malformed sequence into "?", so a result that differs means the answer is
    // not well-formed UTF-8 and is refused whole.
    if (output.empty() || KelUTF8Converter::ToUtf8(output) != output) return false;
    std::size_t start = 0;
    // Every line counts, including one after the last newline; a single empty, relative or
    // control-character line (such as in "/a\n\n/b") rejects the whole answer.
    while (start <= output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        std::string line = output.substr(start, end - start);
        bool usable = !line.empty() && line.front() == '/';
        for (unsigned char c : line)
            usable = usable && c >= 0x20 && c != 0x7F;
        if (!usable) {
            paths.clear();
            return false;
        }
        paths.push_back(std::move(line));
        start = end + 1;
    }
    // Several lines are accepted only when several were asked for; a single-path request answered
    // with two lines yields false.
    if (several || paths.size() == 1) return true;
    paths.clear();
    return false;
}

KelFileDialogHelper kel_file_dialog_helper() {
    // The environment names a helper program, or "builtin" to force the built-in dialog; a name
    // not found is logged and falls back to it.
    const char* named = std::getenv("MELLORA_FILE_DIALOG");
    if (named && *named) {
        const std::string name = named;
        if (name == "builtin") return {};
        const std::string program = find_program(name);
        if (program.empty()) {
            KEL_LOG("file dialog helper \"%.200s\" not found: using the built-in dialog", name.c_str());
            return {};
        }
        return {is_kdialog(program) ? KelFileDialogHelper::Kind::Kdialog : KelFileDialogHelper::Kind::Zenity,
                program};
    }
    // zenity is preferred when both helpers are on PATH.
    if (std::string p = find_program("zenity"); !p.empty()) return {KelFileDialogHelper::Kind::Zenity, p};
    if (std::string p = find_program("kdialog"); !p.empty()) return {KelFileDialogHelper::Kind::Kdialog, p};
    return {};
}

struct KelHelperFileDialog::Impl {
    struct Pending {
        KelFileDialogRequest request;
        bool save = false;
        KelFileDialogReply reply;
    };
    // Requests wait here in order; only the front one has a helper running.
    std::deque<Pending> queue; // front: the dialog up now (when pid != 0)
    pid_t pid = 0;
    int fd = -1;
    std::string output;
    bool too_long = false;

    // Starts the front request's helper; false (the request to be cancelled) when it
    // cannot be started.
    bool start(const KelFileDialogHelper& helper) {
        const Pending& p = queue.front();
        const std::vector<std::string> args = helper_arguments(helper, p.request, p.save);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int pipe_fds[2];
        // O_NONBLOCK keeps drain() from blocking while the helper has written nothing.
        if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        // The child's end blocks as usual.
        fcntl(pipe_fds[1], F_SETFL, 0);
        KelSpawnSetup setup;
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int error = posix_spawn(&child, helper.program.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
        // The parent's copy of the write end must go: while it stays open, read() never sees end
        // of output.
        close(pipe_fds[1]);
        if (error != 0) {
            close(pipe_fds[0]);
            KEL_LOG("file dialog helper \"%.200s\" did not start (error %d)", helper.program.c_str(), error);
            return false;
        }
        pid = child;
        fd = pipe_fds[0];
        output.clear();
        too_long = false;
        return true;
    }

    void drain() {
        if (fd < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // Past the limit further bytes are dropped but still read, so the pipe is emptied
                // and the answer is later refused.
                if (output.size() + static_cast<std::size_t>(n) > kMaxOutput)
                    too_long = true;
                else
                    output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return; // EAGAIN (nothing yet) or end of output
        }
    }

    void close_pipe() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    // Kills the helper's group and reaps it.
    void kill_helper() {
        if (pid <= 0) return;
        // Signals the helper's process group first, then the helper itself.
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        int status = 0;
        // Blocking reap, retried on EINTR, so no zombie stays behind.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
        close_pipe();
    }

    // The answer of a helper that ended with `status` (-1: unknown, the host reaps its
    // children itself).
    KelFileDialogAnswer answer(const Pending& p, int status) {
        KelFileDialogAnswer result;
        // An unknown status (-1) counts as a normal exit; the output alone decides.
        const bool exited_ok = status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (!exited_ok) {
            if (WIFSIGNALED(status))
                KEL_LOG("file dialog \"%s\": the helper died of signal %d", p.request.title.c_str(),
                        WTERMSIG(status));
            else
                KEL_LOG("file dialog \"%s\": cancelled", p.request.title.c_str());
            return result;
        }
        std::vector<std::string> paths;
        if (too_long || !kel_parse_file_dialog_output(output, !p.save && p.request.multiple, paths)) {
            KEL_LOG("file dialog \"%s\": the helper's answer is not a usable path; taken as a cancel",
                    p.request.title.c_str());
            return result;
        }
        result.chosen = true;
        // The type follows the chosen path (-1 when none matches); a saved path then gets that
        // type's extension.
        result.type_index = kel_file_type_of(p.request, paths.front(), -1);
        if (p.save) paths.front() = kel_with_type_extension(p.request, paths.front(), result.type_index);
        result.path = paths.front();
        result.paths = std::move(paths);
        KEL_LOG("file dialog \"%s\": %.300s", p.request.title.c_str(), result.path.c_str());
        return result;
    }
};

KelHelperFileDialog::KelHelperFileDialog(KelFileDialogHelper helper, KelFileDialogService* builtin)
    : helper_(std::move(helper)), builtin_(builtin), impl_(std::make_unique<Impl>()) {
    // A helper kind without a program falls back to the built-in dialog.
    if (helper_.kind != KelFileDialogHelper::Kind::Builtin && helper_.program.empty())
        helper_.kind = KelFileDialogHelper::Kind::Builtin;
}

KelHelperFileDialog::~KelHelperFileDialog() {
    cancel();
}

void KelHelperFileDialog::ask_open_file(const KelFileDialogRequest& request, KelFileDialogReply reply) {
    ask(request, false, std::move(reply));
}

void KelHelperFileDialog::ask_save_file(const KelFileDialogRequest& request, KelFileDialogReply reply) {
    ask(request, true, std::move(reply));
}

void KelHelperFileDialog::ask(const KelFileDialogRequest& request, bool save, KelFileDialogReply reply) {
    if (helper_.kind == KelFileDialogHelper::Kind::Builtin) {
        // With no built-in service the reply comes at once with an answer that is not chosen.
        if (!builtin_)
            reply(KelFileDialogAnswer{});
        else if (save)
            builtin_->ask_save_file(request, std::move(reply));
        else
            builtin_->ask_open_file(request, std::move(reply));
        return;
    }
    // Queued behind any running helper; poll starts it at once when none is up.
    impl_->queue.push_back({request, save, std::move(reply)});
    poll();
}

bool KelHelperFileDialog::poll() {
    Impl& d = *impl_;
    // A helper that cannot be started gets an empty reply and the next request is tried.
    while (!d.queue.empty()) {
        if (d.pid == 0) {
            if (!d.start(helper_)) {
                Impl::Pending p = std::move(d.queue.front());
                d.queue.pop_front();
                p.reply(KelFileDialogAnswer{});
                continue;
            }
        }
        d.drain();
        int status = 0;
        const pid_t reaped = waitpid(d.pid, &status, WNOHANG);
        // True while a helper is up, so the caller keeps polling; EINTR counts as still up.
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) return true; // still up
        if (reaped < 0) status = -1; // ECHILD: the host reaps its children itself
        d.pid = 0;
        // Reads what the helper wrote just before it ended, before the pipe is closed.
        d.drain(); // what it wrote just before it ended
        d.close_pipe();
        // Popped before the reply runs, so that a reply asking again finds a settled queue.
        Impl::Pending p = std::move(d.queue.front());
        d.queue.pop_front();
        const KelFileDialogAnswer answer = d.answer(p, status);
        // The continuation may ask again (queue it) or poll: the state is settled.
        p.reply(answer);
    }
    // False once the queue is empty.
    return false;
}

void KelHelperFileDialog::cancel() {
    Impl& d = *impl_;
    d.kill_helper();
    std::deque<Impl::Pending> pending;
    // Replies run on a detached list; a request queued by one of them is not in it.
    pending.swap(d.queue);
    for (Impl::Pending& p : pending)
        p.reply(KelFileDialogAnswer{});
}

int KelHelperFileDialog::running_process() const {
    // 0 when no helper is up.
    return impl_->pid;
}

namespace {

KelFileDialogAnswer wait_for(KelHelperFileDialog& dialog, const KelFileDialogRequest& request, bool save) {
    // When kel_may_wait_for_user() refuses, the request is answered with an empty answer at once
    // and nothing is queued.
    if (!kel_may_wait_for_user()) {
        KEL_LOG("<fault> file dialog \"%s\" asked while holding what others wait for: cancelled",
                request.title.c_str());
        return {};
    }
    KelFileDialogAnswer result;
    bool answered = false;
    // The lambda captures the locals by reference; it runs inside ask_* or poll, before this
    // function returns.
    KelFileDialogReply reply([&](KelFileDialogAnswer a) {
        result = std::move(a);
        answered = true;
    });
    if (save)
        dialog.ask_save_file(request, std::move(reply));
    else
        dialog.ask_open_file(request, std::move(reply));
    // Polls every 10 ms until answered or until poll reports an empty queue.
    while (!answered && dialog.poll())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}

} // namespace

// Blocks the caller until the helper answers or the request is cancelled.
KelFileDialogAnswer KelHelperFileDialog::open_file(const KelFileDialogRequest& request) {
    return wait_for(*this, request, false);
}

KelFileDialogAnswer KelHelperFileDialog::save_file(const KelFileDialogRequest& request) {
    return wait_for(*this, request, true);
}
