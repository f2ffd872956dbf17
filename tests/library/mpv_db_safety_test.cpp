// The library file survives what users and hosts do to it: a process killed in the middle
// of its writes, two processes writing at once, and names made to look like SQL.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "library_fixture.h"

using namespace mellora::test;

namespace {

// Writes presets under a folder until killed or done: groups of five in a transaction,
// then one on its own, then a transaction that reads before it writes (a unique name).
// Every preset whose statements have all completed is reported on the pipe.
[[noreturn]] void WriterProcess(const std::string& path, const std::string& prefix, int count, int report_fd,
                                int start_fd) {
    // status stays 1 unless the loop finishes, so an exception gives exit code 1. A short read or
    // write on a pipe exits at once with 2 or 3.
    int status = 1;
    try {
        // A negative start_fd means there is no gate and the writer starts at once. Otherwise it
        // blocks until one byte arrives, so several writers can be released together.
        if (start_fd >= 0) {
            char go;
            if (read(start_fd, &go, 1) != 1) _exit(2);
        }
        // The connection is opened inside the child, after the fork.
        MpvDb library(path);
        auto& presets = *library.GetPresetTable();
        auto& tree = *library.GetTreeTable();
        auto report = [&](int id) {
            if (write(report_fd, &id, sizeof id) != sizeof id) _exit(3);
        };
        // i advances inside each branch, and i % 7 picks the branch. From 0 the group writes 0..4
        // and leaves i at 5. Then 5 writes one preset alone and 6 does the read-then-write
        // transaction, so every cycle of seven covers all three kinds of write. With count 60 the
        // last group at 56 stops at 59, because of the i < count check, giving exactly 60 presets.
        for (int i = 0; i < count;) {
            const std::string name = prefix + std::to_string(i);
            // Every source is exactly 2000 bytes of a single letter. The kill test uses this size
            // to detect a row that was only partly written.
            const std::string source(2000, static_cast<char>('a' + i % 26));
            if (i % 7 < 5) {
                std::vector<int> ids;
                KelDbTransaction transaction(library);
                for (int k = 0; k < 5 && i < count; ++k, ++i)
                    ids.push_back(presets
                                      .CreatePreset(kMpvDbInstrumentsNode, prefix + std::to_string(i), "w",
                                                    "", "", source, KelDbNow(), KelDbNow(), 0, false)
                                      ->GetId());
                // Ids are reported only after Commit returns, so every reported id names a
                // committed preset.
                transaction.Commit();
                for (int id : ids)
                    report(id);
            } else if (i % 7 == 5) {
                // Outside a transaction this single insert is committed on its own before its id
                // is reported.
                report(presets
                           .CreatePreset(kMpvDbInstrumentsNode, name, "w", "", "", source, KelDbNow(),
                                         KelDbNow(), 0, false)
                           ->GetId());
                ++i;
            } else {
                KelDbTransaction transaction(library);
                std::string unique = name;
                // unique may be changed in place, and the preset is stored under the adjusted
                // name.
                tree.MakeUniqueName(unique, kMpvDbInstrumentsNode, false, false);
                const int id = presets
                                   .CreatePreset(kMpvDbInstrumentsNode, unique, "w", "", "", source,
                                                 KelDbNow(), KelDbNow(), 0, false)
                                   ->GetId();
                transaction.Commit();
                report(id);
                ++i;
            }
        }
        status = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %s: %s\n", prefix.c_str(), e.what());
    }
    // _exit skips atexit handlers and static destructors, so nothing the child inherited from the
    // test process is torn down a second time.
    _exit(status);
}

// Reads whole ints until at_least ids are collected, or, when at_least is 0, until read no longer
// returns a full int. That happens at end of file, once every write end of the pipe is closed.
std::vector<int> ReadReports(int fd, std::size_t at_least) {
    std::vector<int> ids;
    int id;
    while ((at_least == 0 || ids.size() < at_least) && read(fd, &id, sizeof id) == sizeof id)
        ids.push_back(id);
    return ids;
}

} // namespace

// Three rounds each kill a writer after it has reported at least 13, then 26, then 39 ids. Every
// id reported in any round must still be readable after each kill, so later rounds also recheck
// the earlier ones.
TEST_F(LibraryTest, AWriterKilledMidWayLeavesEveryCompletedStatement) {
    std::set<int> reported;
    for (std::size_t round = 1; round <= 3; ++round) {
        db.reset(); // no connection may cross a fork
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // This call never returns, because WriterProcess ends in _exit. The huge count means
            // the writer is always killed before it finishes.
            WriterProcess(Path(), "Round " + std::to_string(round) + " #", 1000000, fds[1], -1);
        }
        close(fds[1]);
        // Blocks until 13 * round ids have arrived. The writer is then killed wherever it happens
        // to be.
        std::vector<int> ids = ReadReports(fds[0], 13 * round);
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Confirms the child died of the kill rather than by exiting.
        ASSERT_TRUE(WIFSIGNALED(status));
        for (int id : ReadReports(fds[0], 0)) // reported before the kill, still in the pipe
            ids.push_back(id);
        close(fds[0]);
        reported.insert(ids.begin(), ids.end());

        // Checked through a fresh connection before the fixture reopens the file.
        EXPECT_EQ(Query(Path(), "PRAGMA integrity_check;"), "ok");
        Open();
        for (int id : reported) {
            auto preset = db->GetPresetTable()->GetRow(id);
            ASSERT_TRUE(preset) << "round " << round << ", preset " << id;
            // A size of exactly 2000 shows that the stored source was not cut.
            EXPECT_EQ(preset->source.size(), 2000u);
            EXPECT_TRUE(NodeOf(MpvDbTree::ePreset, id)) << "round " << round << ", preset " << id;
        }
    }
    // A node is stored after its object row, so no node can lose its preset.
    EXPECT_EQ(
        Query(Path(),
              "SELECT COUNT(*) FROM Arbre WHERE type = 9 AND item NOT IN (SELECT id_preset FROM Preset)"),
        "0");
}

// Two writers of 60 presets each are released through one gate pipe, each reading one of its two
// bytes, so they start at about the same moment. All 120 ids must come back reported, distinct and
// stored, with a tree node for each.
TEST_F(LibraryTest, TwoProcessesWritingAtOnceBothSucceed) {
    db.reset();
    int reports[2], gate[2];
    ASSERT_EQ(pipe(reports), 0);
    ASSERT_EQ(pipe(gate), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = fork();
        if (writers[w] == 0) {
            // The child closes the ends it does not use. If it kept the read end of reports, or
            // the write end of the gate, open, the pipe would not behave as a one-way channel.
            close(reports[0]);
            close(gate[1]);
            WriterProcess(Path(), w == 0 ? "Left " : "Right ", 60, reports[1], gate[0]);
        }
    }
    // The parent closes its own write end of reports, so ReadReports sees end of file once both
    // children have exited.
    close(reports[1]);
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gg", 2), 2); // both start together
    close(gate[1]);
    // With at_least set to 0, this reads until both writers have exited and closed their ends.
    const std::vector<int> ids = ReadReports(reports[0], 0);
    close(reports[0]);
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Exit code 0 means the writer finished its whole loop without an exception.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(ids.size(), 120u);
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 120u);
    EXPECT_EQ(Query(Path(), "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM Preset;"), "120");
    EXPECT_EQ(Query(Path(), "SELECT COUNT(*) FROM Arbre WHERE type = 9 AND parent = 2;"), "120");
}

// Each text goes into every text argument of CreatePreset. Storing must neither run it as SQL nor
// change it, which is shown by an unchanged schema and equal fields after reopening. The last text
// is 100 KiB of single quotes.
TEST_F(LibraryTest, NamesAndAuthorsThatLookLikeSqlAreStoredAsText) {
    const std::vector<std::string> texts = {
        "Robert'); DROP TABLE Preset;--",
        "x' OR '1'='1",
        "'; DELETE FROM Arbre; --",
        "\"quoted\" % %s %d %q %z",
        "semi;colon -- comment /* block */",
        "tab\tand\nline",
        "L'été d'Ève",
        std::string(100 * 1024, '\''),
    };
    const std::string tables = Schema();
    std::vector<int> ids;
    for (const std::string& t : texts) {
        // Each name is first checked as free for a preset under the instruments node. All eight
        // texts differ, so none clashes with one stored earlier in the loop.
        ASSERT_TRUE(Tree().GetNode(kMpvDbInstrumentsNode)->CheckChildName(t, MpvDbTree::ePreset, true));
        ids.push_back(
            db->GetPresetTable()
                ->CreatePreset(kMpvDbInstrumentsNode, t, t, t, t, t, KelDbNow(), KelDbNow(), 0, false)
                ->GetId());
    }
    // Reopening makes the checks below read from the file rather than from rows already in memory.
    Open();
    EXPECT_EQ(Schema(), tables);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto preset = db->GetPresetTable()->GetRow(ids[i]);
        ASSERT_TRUE(preset) << i;
        EXPECT_EQ(preset->GetAuthor(), texts[i]) << i;
        EXPECT_EQ(preset->GetSource(), texts[i]) << i;
        auto node = Tree().FindChildByName(kMpvDbInstrumentsNode, texts[i]);
        ASSERT_TRUE(node) << i;
        EXPECT_EQ(node->item, ids[i]);
        EXPECT_EQ(node->GetName(), texts[i]);
        // With the preset stored, the same name is expected to be refused for a folder, so the
        // name check compares stored names holding quotes and wildcards literally.
        EXPECT_FALSE(
            Tree().GetNode(kMpvDbInstrumentsNode)->CheckChildName(texts[i], MpvDbTree::eFolder, true))
            << i;
    }
}
