// File operations and the binary writer, in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "framework/files.h"
#include "tests/framework/platform_test_support.h"

using mellora::test::read_whole_file;
using mellora::test::TempFolder;
using mellora::test::write_whole_file;

namespace {

// Returns only the permission bits of path, for comparing with octal values such as 0644 or 0444.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The 0777 mask drops the file-type bits that st_mode also carries, so a regular file with
    // rw-r--r-- compares equal to 0644.
    return st.st_mode & 0777;
}

// Counts the entries directly inside folder, without going into subfolders; the tests use it to
// show that a call left nothing beside the files they made.
int entries(const std::string& folder) {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

} // namespace

TEST(Files, CopyWithoutOverwriteKeepsAnExistingTarget) {
    TempFolder temp;
    write_whole_file(temp / "factory.vdb", "factory");
    write_whole_file(temp / "user.vdb", "user's work");
    // The third argument true refuses to replace an existing target, so this copy fails and the
    // user's file keeps its text; false on the next call lets it be overwritten.
    EXPECT_FALSE(kel_copy_file(temp / "factory.vdb", temp / "user.vdb", true));
    EXPECT_EQ(read_whole_file(temp / "user.vdb"), "user's work");
    EXPECT_TRUE(kel_copy_file(temp / "factory.vdb", temp / "user.vdb", false));
    EXPECT_EQ(read_whole_file(temp / "user.vdb"), "factory");
    // A missing source and a target inside a folder that does not exist both make the copy fail.
    EXPECT_FALSE(kel_copy_file(temp / "missing", temp / "other", true));
    EXPECT_FALSE(kel_copy_file(temp / "factory.vdb", temp / "no/such/folder/x", true));
    // Exactly the two files written at the start remain.
    EXPECT_EQ(entries(temp.path()), 2); // no partial or temporary files left behind
}

TEST(Files, NewFileIsWrittenWholeAndNeverOverAnother) {
    TempFolder temp;
    // Giving the length 15 keeps the bytes after the embedded NUL, so the check below shows the
    // writer goes by the size argument rather than stopping at the first zero byte.
    const std::string bytes("factory\0library", 15);
    ASSERT_TRUE(kel_write_new_file(temp / "Mellora.vdb", bytes.data(), bytes.size()));
    EXPECT_EQ(read_whole_file(temp / "Mellora.vdb"), bytes);
    EXPECT_EQ(mode_of(temp / "Mellora.vdb"), 0644u);
    // A second write to the same name fails, and the next line shows the first content stays.
    EXPECT_FALSE(kel_write_new_file(temp / "Mellora.vdb", "other", 5));
    EXPECT_EQ(read_whole_file(temp / "Mellora.vdb"), bytes);
    EXPECT_FALSE(kel_write_new_file(temp.path(), "x", 1)); // a folder is in the way
    EXPECT_FALSE(kel_write_new_file(temp / "no/such/folder/x", "x", 1));
    // Only Mellora.vdb remains after the three failed calls.
    EXPECT_EQ(entries(temp.path()), 1); // no temporary files left behind
}

TEST(Files, ReadOnlyFactoryFileGivesAWritableLibraryAfterReset) {
    TempFolder temp;
    std::string big(300000, '\0'); // several copy buffers' worth
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    write_whole_file(temp / "factory.vdb", big);
    ::chmod((temp / "factory.vdb").c_str(), 0444);
    ASSERT_TRUE(kel_copy_file(temp / "factory.vdb", temp / "Mellora.vdb", true));
    EXPECT_EQ(read_whole_file(temp / "Mellora.vdb"), big);
    EXPECT_EQ(mode_of(temp / "Mellora.vdb"), 0444u); // the mark travels with the copy
    // Resetting the attributes gives the read-only copy the ordinary 0644 mode, so the library can
    // be written again.
    ASSERT_TRUE(kel_reset_file_attributes(temp / "Mellora.vdb"));
    EXPECT_EQ(mode_of(temp / "Mellora.vdb"), 0644u);
    EXPECT_FALSE(kel_reset_file_attributes(temp / "missing"));
}

TEST(Files, RenameRefusesAnExistingTarget) {
    TempFolder temp;
    write_whole_file(temp / "Mellora.vdb", "old library");
    write_whole_file(temp / "backup", "earlier backup");
    // Renaming onto an existing name fails and leaves that file's content as it was.
    EXPECT_FALSE(kel_rename_file(temp / "Mellora.vdb", temp / "backup"));
    EXPECT_EQ(read_whole_file(temp / "backup"), "earlier backup");
    const std::string backup = temp / "Mellora.vdb - Wed Jan 02 02h03m55 1980";
    ASSERT_TRUE(kel_rename_file(temp / "Mellora.vdb", backup));
    EXPECT_FALSE(kel_file_exists(temp / "Mellora.vdb"));
    EXPECT_EQ(read_whole_file(backup), "old library");
    // The source name is gone after the successful rename, so renaming it again fails.
    EXPECT_FALSE(kel_rename_file(temp / "Mellora.vdb", temp / "again"));
}

TEST(Files, ExistsDeleteAndFolders) {
    TempFolder temp;
    write_whole_file(temp / "f", "x");
    EXPECT_TRUE(kel_file_exists(temp / "f"));
    EXPECT_FALSE(kel_file_exists(temp.path())); // a folder is not a file
    EXPECT_TRUE(kel_delete_file(temp / "f"));
    EXPECT_FALSE(kel_file_exists(temp / "f"));
    // Deleting a file that is no longer there answers false.
    EXPECT_FALSE(kel_delete_file(temp / "f"));

    EXPECT_FALSE(kel_create_folder(temp / "a/b")); // one level only
    EXPECT_TRUE(kel_create_folder_chain(temp / "a/b/Mellora 3.0"));
    EXPECT_TRUE(kel_folder_exists(temp / "a/b/Mellora 3.0"));
    EXPECT_TRUE(kel_create_folder(temp / "a/b")); // existing is fine
    write_whole_file(temp / "a/file", "x");
    // A file with the same name blocks folder creation, and it likewise blocks a chain that has to
    // pass through it.
    EXPECT_FALSE(kel_create_folder(temp / "a/file"));
    EXPECT_FALSE(kel_create_folder_chain(temp / "a/file/below"));
}

TEST(Files, AppendCheckCreatesButDoesNotTouchContent) {
    TempFolder temp;
    write_whole_file(temp / "take.wav", "RIFF");
    // Opening an existing file for append succeeds without changing its bytes, and a missing file
    // in an existing folder is created.
    EXPECT_TRUE(kel_can_open_for_append(temp / "take.wav"));
    EXPECT_EQ(read_whole_file(temp / "take.wav"), "RIFF");
    EXPECT_TRUE(kel_can_open_for_append(temp / "new.wav"));
    EXPECT_TRUE(kel_file_exists(temp / "new.wav"));
    // A missing parent folder, or a path that names a folder, makes the check fail.
    EXPECT_FALSE(kel_can_open_for_append(temp / "missing/folder.wav"));
    EXPECT_FALSE(kel_can_open_for_append(temp.path()));
}

TEST(BinaryFileWriter, SeeksBackToRewriteTheHeader) {
    TempFolder temp;
    const std::string path = temp / "take.wav";
    write_whole_file(path, std::string(1000, 'z')); // an older, longer take is replaced
    KelBinaryFileWriter file;
    // create truncates the older 1000-byte file, which is why the final read is exactly 14 bytes
    // long.
    ASSERT_TRUE(file.create(path));
    const char header[8] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    ASSERT_TRUE(file.write(header, sizeof header));
    const char data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(file.write(data, sizeof data));
    // 8 header bytes plus 6 data bytes put the position at 14.
    EXPECT_EQ(file.position(), 14);
    // Offset 4 is the first byte after the four marker letters, where the size field was left as
    // zeros.
    ASSERT_TRUE(file.seek(4));
    const unsigned char size[4] = {6, 0, 0, 0};
    ASSERT_TRUE(file.write(size, sizeof size));
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.is_open());
    // The expected text is given with an explicit length because it holds NUL bytes; the size
    // field now reads 6, 0, 0, 0 and the data after it is untouched.
    EXPECT_EQ(read_whole_file(path), std::string("RIFF\x06\0\0\0\x01\x02\x03\x04\x05\x06", 14));
    EXPECT_FALSE(file.create(temp / "missing/take.wav"));
}

TEST(BinaryFileWriter, AFailedWriteSticksAndCloseReportsIt) {
    // Every write to /dev/full fails with no space left, which reaches the failure path without
    // filling a disk.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    KelBinaryFileWriter file;
    ASSERT_TRUE(file.create("/dev/full")); // every write fails: a full disk
    EXPECT_FALSE(file.write("abc", 3));
    // After the failed write the writer stays in the failed state, so the later seek and close
    // also answer false.
    EXPECT_TRUE(file.failed());
    EXPECT_FALSE(file.seek(0));
    EXPECT_FALSE(file.close());
}
