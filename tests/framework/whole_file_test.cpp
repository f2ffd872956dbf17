// The whole-file writer's faults: whatever goes wrong, nothing partial appears under the
// target's name, an older file stays whole, and no temporary file is left beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/files.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder named after the process id, emptied on creation so files from an earlier run
// with the same id cannot show up in names().
struct Folder {
    fs::path path;
    Folder() {
        path = fs::temp_directory_path() / ("whole-file-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        // One case makes the target read-only, so full owner permissions are restored before
        // everything is removed; errors are ignored because the target may not exist.
        fs::permissions(path / "old", fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Runs the write in a child process, which `limit` bytes of file size (a full disk)
// or a kill half-way stops; answers the child's exit status.
int write_in_child(const std::string& target, std::size_t bytes, rlim_t limit, bool killed) {
    // Forking keeps the file-size limit and the kill inside the child, so the test process itself
    // can go on writing normally.
    const pid_t child = ::fork();
    if (child == 0) {
        if (limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        KelWholeFileWriter file;
        if (!file.create(target)) ::_exit(2);
        // Each of the two writes carries half the bytes. With 1 MiB in total and a 64 KiB limit,
        // the first 512 KiB write already passes the limit and the child exits with 3.
        const std::vector<char> block(bytes / 2, 'x');
        if (!file.write(block.data(), block.size())) ::_exit(3);
        // The kill comes between the two halves: data has been written but nothing is committed.
        if (killed) ::raise(SIGKILL);
        if (!file.write(block.data(), block.size())) ::_exit(3);
        ::_exit(file.commit() ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

TEST(WholeFileWriter, WritesTheWholeFileOrLeavesTheNameAlone) {
    struct Case {
        const char* fault;
        bool old_exists;
        bool old_read_only;
        bool target_is_folder;
        rlim_t size_limit;
        bool killed;
    };
    // Each case is a fault name, whether an old file exists, whether it is read-only, whether a
    // folder takes the target's place, a file-size limit (0 means none), and whether the child is
    // killed.
    const Case cases[] = {
        {"none", true, false, false, 0, false},
        {"full disk", false, false, false, 64 * 1024, false},
        {"full disk", true, false, false, 64 * 1024, false},
        {"killed writer", false, false, false, 0, true},
        {"killed writer", true, false, false, 0, true},
        {"read-only target", true, true, false, 0, false},
        {"folder as target", false, false, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Folder folder;
        const fs::path target = folder.path / "old";
        if (c.old_exists) put(target, "the user's only copy");
        if (c.old_read_only) fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
        if (c.target_is_folder) fs::create_directory(target);
        // 1 << 20 bytes is 1 MiB, which the fault-free case expects as the final file size.
        const int status = write_in_child(target.string(), 1 << 20, c.size_limit, c.killed);
        // Only the "none" case expects success; every other case must fail without touching the
        // target.
        const bool faulty = std::string(c.fault) != "none";
        if (!faulty) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(fs::file_size(target), 1u << 20);
        } else if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        }
        // A folder in the target's place must stay an empty folder.
        if (faulty && c.target_is_folder) {
            EXPECT_TRUE(fs::is_directory(target));
            EXPECT_TRUE(fs::is_empty(target));
        } else if (faulty && c.old_exists) {
            EXPECT_EQ(read(target), "the user's only copy");
        } else if (faulty) {
            EXPECT_FALSE(fs::exists(target));
        }
        // Nothing beside it: no temporary file survives a fault.
        EXPECT_EQ(folder.names(), std::vector<std::string>(fs::exists(target) ? 1 : 0, "old"));
    }
}

TEST(WholeFileWriter, NeverReplacesWhenAskedNotTo) {
    Folder folder;
    const fs::path target = folder.path / "old";
    put(target, "kept");
    std::string reason;
    // false forbids replacing an existing file, so the call fails, gives a reason and leaves the
    // old text in place.
    EXPECT_FALSE(kel_write_whole_file(target.string(), "new", 3, false, &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(read(target), "kept");
    // With replacing allowed, the same call succeeds, and the folder afterwards holds only the
    // target.
    EXPECT_TRUE(kel_write_whole_file(target.string(), "new", 3, true));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"old"});
}
