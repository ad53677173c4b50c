// The native data tree the support tool and the core's tests use: it lists, creates and deletes
// as the service's tree does and, where the system can make links, refuses to go through one.
#include "feedback/core/native_user_data_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "feedback/testing/sender_test_support.h"

namespace brivo::feedback {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;
namespace fs = std::filesystem;

TEST(NativeUserDataTree, ListsCreatesAndDeletesFilesAndFolders) {
  ScratchDir dir;
  NativeUserDataTree tree;
  WriteFile(dir.File("a"), "x");
  // The second call finds the folder already made and answers kExists. The plain file a is neither
  // link nor folder, so it gives kFailed.
  EXPECT_EQ(tree.CreateFolder(dir.File("b")), OpenStatus::kOk);
  EXPECT_EQ(tree.CreateFolder(dir.File("b")), OpenStatus::kExists);
  EXPECT_EQ(tree.CreateFolder(dir.File("a")), OpenStatus::kFailed);
  // The parent dir/missing does not exist, which is the only case CreateFolder reports as
  // kMissing.
  EXPECT_EQ(tree.CreateFolder(tree.Join(dir.File("missing"), "c")), OpenStatus::kMissing);

  std::vector<TreeEntry> entries;
  ASSERT_TRUE(tree.List(dir.path(), entries));
  // Directory iteration order is unspecified, so the names are sorted before indexing.
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& l, const TreeEntry& r) { return l.name < r.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_FALSE(entries[0].folder);
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_TRUE(entries[1].folder);
  // Listing a plain file fails because List first requires a directory.
  EXPECT_FALSE(tree.List(dir.File("a"), entries));

  OpenStatus status = OpenStatus::kFailed;
  // The two-argument CreateNew comes from UserDataTree through the using declaration.
  auto writer = tree.CreateNew(tree.Join(dir.File("b"), "f"), status);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->Append("12", 2));
  EXPECT_TRUE(writer->Append("3", 1));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadFile(tree.Join(dir.File("b"), "f")), "123");
  // A second exclusive creation of the same name hits EEXIST, which is reported as kExists.
  EXPECT_FALSE(tree.CreateNew(tree.Join(dir.File("b"), "f"), status));
  EXPECT_EQ(status, OpenStatus::kExists);

  EXPECT_FALSE(tree.Delete(dir.File("b")));  // not empty
  EXPECT_TRUE(tree.Delete(tree.Join(dir.File("b"), "f")));
  EXPECT_TRUE(tree.Delete(dir.File("b")));
  // Deleting a name that is already gone still succeeds, since Delete only checks that nothing
  // remains.
  EXPECT_TRUE(tree.Delete(dir.File("b")));  // gone is gone
  EXPECT_FALSE(fs::exists(dir.File("b")));
}

TEST(NativeUserDataTree, ALinkIsListedAsOneAndNeverGoneThrough) {
  ScratchDir dir;
  ScratchDir elsewhere;
  WriteFile(elsewhere.File("precious"), "p");
  std::error_code ec;
  fs::create_directory_symlink(elsewhere.path(), dir.File("linked"), ec);
  // When the system refuses to make the link, the test is skipped rather than failed.
  if (ec) GTEST_SKIP() << "this system makes no links here: " << ec.message();
  fs::create_symlink(elsewhere.File("precious"), dir.File("file-link"), ec);
  ASSERT_FALSE(ec) << ec.message();
  NativeUserDataTree tree;

  std::vector<TreeEntry> entries;
  ASSERT_TRUE(tree.List(dir.path(), entries));
  ASSERT_EQ(entries.size(), 2u);
  // Both entries come back as links, the folder link included, because List reads symlink_status.
  for (const TreeEntry& entry : entries) EXPECT_TRUE(entry.link) << entry.name;
  entries.clear();
  // List refuses a folder reached through a link, and CreateFolder reports the existing link as
  // kLink rather than kExists.
  EXPECT_FALSE(tree.List(dir.File("linked"), entries));
  EXPECT_EQ(tree.CreateFolder(dir.File("linked")), OpenStatus::kLink);

  OpenStatus status = OpenStatus::kOk;
  EXPECT_FALSE(tree.OpenRead(dir.File("file-link"), status));
  EXPECT_EQ(status, OpenStatus::kLink);
  WriteFile(dir.File("aggregate"), "a");
  // Replace refuses whichever side is the link.
  EXPECT_FALSE(tree.Replace(dir.File("aggregate"), dir.File("file-link")));
  EXPECT_FALSE(tree.Replace(dir.File("file-link"), dir.File("aggregate")));
  // Rewriting the name removes the link itself; its target keeps its bytes.
  auto writer = tree.CreateAlways(dir.File("file-link"), status);
  ASSERT_TRUE(writer);
  EXPECT_TRUE(writer->Append("new", 3));
  EXPECT_TRUE(writer->Close());
  EXPECT_EQ(ReadFile(elsewhere.File("precious")), "p");
  // Deleting the folder link removes only the link; the file it pointed to is still there.
  EXPECT_TRUE(tree.Delete(dir.File("linked")));
  EXPECT_TRUE(fs::exists(elsewhere.File("precious")));
}

}  // namespace
}  // namespace brivo::feedback
