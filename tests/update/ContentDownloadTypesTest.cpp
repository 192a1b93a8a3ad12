// Files needing work are kept once per descriptor element, whatever their
// kind or archive, and keep pointing at their element while the descriptor
// map grows.
#include "update/ContentDownloadTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kel::ContentDownload::UpdatedFile;
using Kel::ContentDownload::UpdatedFileSet;

TEST(UpdatedFileTest, OneElementPerDescriptorWhateverTheOtherFields) {
  FileDescMap descs;
  descs["a/one.bin"].crc32 = 1;
  descs["b/two.bin"].crc32 = 2;
  const auto& one = *descs.find("a/one.bin");
  const auto& two = *descs.find("b/two.bin");

  UpdatedFileSet files;
  EXPECT_TRUE(files.insert(UpdatedFile(UpdatedFile::kMissing, "", one)).second);
  EXPECT_FALSE(files.insert(UpdatedFile(UpdatedFile::kConvert, "x.pak", one)).second);
  EXPECT_TRUE(files.insert(UpdatedFile(UpdatedFile::kConvert, "x.pak", two)).second);
  ASSERT_EQ(files.size(), 2u);
  const auto found = files.find(UpdatedFile(UpdatedFile::kConvert, "y.pak", one));
  ASSERT_NE(found, files.end());
  EXPECT_EQ(found->kind, UpdatedFile::kMissing);  // the first one stays
  EXPECT_EQ(found->archivePath, "");

  // Growing the map rehashes it; the elements, and so the set, stay put.
  for (int i = 0; i < 5000; ++i) descs["more/" + std::to_string(i)].crc32 = 7;
  std::set<std::string> paths;
  for (const UpdatedFile& f : files) paths.insert(f.Path() + "=" + std::to_string(f.Desc().crc32));
  EXPECT_EQ(paths, (std::set<std::string>{"a/one.bin=1", "b/two.bin=2"}));
}

}  // namespace
