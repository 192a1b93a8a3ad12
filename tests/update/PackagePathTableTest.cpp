// The package path table: its rows have the documented form and distinct
// ids, and a path matches a row only as the whole, case-sensitive text.
#include "update/PackagePathTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using namespace Kel::ContentDownload;

TEST(PackagePathTableTest, RowsHaveTheFolderFormAndDistinctIds) {
  std::set<uint16_t> ids;
  for (const PackagePath& row : PackagePathTable) {
    const std::string path(row.path);
    SCOPED_TRACE(path);
    const std::vector<std::string> parts = Kel::Test::Split(path, '/');
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], "territories");
    EXPECT_FALSE(parts[1].empty());
    EXPECT_EQ(parts[2], "generated");
    EXPECT_EQ(parts[3], "planets");
    EXPECT_FALSE(parts[4].empty());
    EXPECT_NE(path.back(), '/');
    EXPECT_NE(row.packageId, 0);
    EXPECT_TRUE(ids.insert(row.packageId).second);
    EXPECT_EQ(GetPlanetIdForPath(path), row.packageId);
  }
}

TEST(PackagePathTableTest, OnlyTheWholeExactPathMatches) {
  const std::string path(PackagePathTable[3].path);
  std::string upper = path;
  upper[0] = 'T';
  for (const std::string& other :
       {path + "/", "/" + path, path.substr(0, path.size() - 1), upper, path + '\0',
        std::string("territories"), std::string()}) {
    EXPECT_EQ(GetPlanetIdForPath(other), 0) << other;
  }
}

}  // namespace
