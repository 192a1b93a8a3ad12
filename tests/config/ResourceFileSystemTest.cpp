// The resource file system: path normalisation, provider order, mounts,
// active paths, and providers that nest, register or throw.
#include "config/ResourceFileSystem.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"

namespace {

namespace Rfs = Kel::ResourceFileSystem;

// Records what it was asked and answers as told.
class RecordingProvider : public Rfs::IProvider {
 public:
  RecordingProvider(std::string identity, bool answer)
      : identity_(std::move(identity)), answer_(answer) {}

  // Records the path, the argument and the active path as they are at call time. It then runs
  // onLoad, which may throw or load again, and returns the fixed answer.
  bool Load(const std::string& path, void* arg) override {
    paths.push_back(path);
    args.push_back(arg);
    const auto active = Rfs::GetCurrentActivePath();
    activePaths.push_back(active ? active->path : "<none>");
    if (onLoad) onLoad(path);
    return answer_;
  }
  std::string GetIdentity() const override { return identity_; }

  std::vector<std::string> paths;
  std::vector<void*> args;
  std::vector<std::string> activePaths;
  std::function<void(const std::string&)> onLoad;

 private:
  std::string identity_;
  bool answer_;
};

// Each test starts with no providers and an empty user data folder, so no prefix is stripped
// unless a test sets one. The previous folder is restored afterwards.
class ResourceFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rfs::ResetForTesting();
    previousUserData_ = GetUserDataFolder();
    SetUserDataFolder("");
  }
  void TearDown() override {
    Rfs::ResetForTesting();
    SetUserDataFolder(previousUserData_);
  }

  std::shared_ptr<RecordingProvider> Add(const std::string& identity, bool answer) {
    auto provider = std::make_shared<RecordingProvider>(identity, answer);
    Rfs::RegisterProvider(provider);
    return provider;
  }

  Kel::XMLParser::IFileProvider& files_ = Rfs::GetXMLParserImpl();
  std::string previousUserData_;
};

// With no provider registered, every path form fails and no active path is left set.
TEST_F(ResourceFileSystemTest, NothingRegisteredLoadsNothing) {
  for (const char* path : {"", "a.xml", "$r/shared/a.xml", "!/abs/a.xml", "/x/y"}) {
    EXPECT_FALSE(files_.LoadFile(path, nullptr)) << path;
    EXPECT_FALSE(Rfs::ResolveResource(path, nullptr)) << path;
  }
  EXPECT_FALSE(Rfs::GetCurrentActivePath());
}

// The rows show the normalisation. It lowercases, turns backslashes into slashes, drops leading
// slashes and surrounding spaces, and collapses "//". A "!" path keeps its prefix and slash and is
// never stripped. The user data folder is removed case-insensitively with or without its trailing
// slash, but only on a whole-folder match: "/data/usersx" stays. For example, "/Data/Users/" with
// "/data/users/Maps/A.xml" yields "maps/a.xml".
TEST_F(ResourceFileSystemTest, PathsReachProvidersNormalised) {
  struct Case {
    const char* userData;
    const char* request;
    const char* handedOn;
  };
  const Case cases[] = {
      {"", "Shared/Item/Sword.XML", "shared/item/sword.xml"},
      {"", "/shared/a.xml", "shared/a.xml"},
      {"", "\\\\shared\\\\a.xml", "shared/a.xml"},
      {"", "  planets//3/x.xml ", "planets/3/x.xml"},
      {"", "!/Abs/Path.xml", "!/abs/path.xml"},
      {"", "!relative\\a", "!relative/a"},
      {"/Data/Users/", "/data/users/Maps/A.xml", "maps/a.xml"},
      {"/Data/Users/", "/DATA/USERS/maps/a.xml", "maps/a.xml"},
      {"/Data/Users", "/data/users/maps/a.xml", "maps/a.xml"},
      {"/Data/Users/", "/data/usersx/a.xml", "data/usersx/a.xml"},
      {"/Data/Users/", "/data/a.xml", "data/a.xml"},
      {"/Data/Users/", "!/data/users/a.xml", "!/data/users/a.xml"},
      {"public_users_data/", "public_users_data/a.xml", "a.xml"},
      {"public_users_data/", "/Public_Users_Data/a.xml", "a.xml"},
  };
  // The provider declines, so every load returns false, yet each row still records exactly one
  // call.
  auto provider = Add("", false);
  int arg = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.userData) + " | " + c.request);
    SetUserDataFolder(c.userData);
    provider->paths.clear();
    provider->activePaths.clear();
    EXPECT_FALSE(files_.LoadFile(c.request, &arg));
    ASSERT_EQ(provider->paths.size(), 1u);
    EXPECT_EQ(provider->paths[0], c.handedOn);
    // While a load runs, the active path is "$r/" plus the normalised request, even for "!" paths,
    // for example "$r/!/abs/path.xml".
    EXPECT_EQ(provider->activePaths[0], std::string("$r/") + c.handedOn);
    EXPECT_EQ(provider->args.back(), &arg);
  }
  EXPECT_FALSE(Rfs::GetCurrentActivePath());
}

// The first provider that returns true ends the walk, so the third provider is never asked.
TEST_F(ResourceFileSystemTest, ProvidersAreAskedInOrderUntilOneLoads) {
  auto declines = Add("", false);
  auto first = Add("", true);
  auto second = Add("", true);
  EXPECT_TRUE(files_.LoadFile("a.xml", nullptr));
  EXPECT_EQ(declines->paths.size(), 1u);
  EXPECT_EQ(first->paths.size(), 1u);
  EXPECT_TRUE(second->paths.empty());
}

// The hook receives the already normalised path. Setting it to nullptr makes providers see the
// plain normalised path again.
TEST_F(ResourceFileSystemTest, PathHookRewritesWhatProvidersSee) {
  auto provider = Add("", true);
  Rfs::SetPathHook([](const std::string& path) { return "packed/" + path; });
  EXPECT_TRUE(files_.LoadFile("/A.xml", nullptr));
  EXPECT_EQ(provider->paths.back(), "packed/a.xml");
  // The active path names the request, not the rewritten path.
  EXPECT_EQ(provider->activePaths.back(), "$r/a.xml");
  Rfs::SetPathHook(nullptr);
  EXPECT_TRUE(files_.LoadFile("/A.xml", nullptr));
  EXPECT_EQ(provider->paths.back(), "a.xml");
}

// Inside a scope confined to "planets", only providers with that identity are asked, and only
// after that mount exists. Before AddMount the load fails without asking anyone.
TEST_F(ResourceFileSystemTest, ConfinedRequestsNeedTheirMountAndItsProviders) {
  auto other = Add("textures", true);
  auto planets = Add("planets", true);
  {
    Rfs::ScopedActivePath confined({"$r/planets/3", "planets"});
    EXPECT_FALSE(files_.LoadFile("x.xml", nullptr));  // not mounted yet
    EXPECT_TRUE(other->paths.empty());
    EXPECT_TRUE(planets->paths.empty());

    Rfs::AddMount("planets");
    EXPECT_TRUE(files_.LoadFile("x.xml", nullptr));
    EXPECT_TRUE(other->paths.empty());
    EXPECT_EQ(planets->paths.size(), 1u);
    ASSERT_TRUE(Rfs::GetCurrentActivePath());
    // Once the load returns, the active path is the scope's own "$r/planets/3" again, not the
    // loaded file's path.
    EXPECT_EQ(Rfs::GetCurrentActivePath()->path, "$r/planets/3");
  }
  // Unconfined: every provider in order, the first answers.
  EXPECT_TRUE(files_.LoadFile("y.xml", nullptr));
  EXPECT_EQ(other->paths.size(), 1u);
  EXPECT_EQ(planets->paths.size(), 1u);
}

// A load started from inside a provider keeps the outer confinement, so "textures" is never asked.
// Its active path ("$r/inner.xml") lasts only for that nested load, and the outer "$r/outer.xml"
// returns afterwards.
TEST_F(ResourceFileSystemTest, NestedLoadsKeepTheirConfinementAndRestoreTheOuterPath) {
  Rfs::AddMount("planets");
  auto planets = Add("planets", false);
  auto textures = Add("textures", true);
  std::vector<std::string> seen;
  planets->onLoad = [&](const std::string& path) {
    // The nested "inner.xml" call reaches this same provider. The guard keeps it from loading
    // again without end.
    if (path != "outer.xml") return;
    seen.push_back(Rfs::GetCurrentActivePath()->path);
    // Confined to "planets", the nested request never reaches "textures".
    EXPECT_FALSE(Rfs::GetXMLParserImpl().LoadFile("Inner.xml", nullptr));
    seen.push_back(Rfs::GetCurrentActivePath()->path);
  };
  {
    Rfs::ScopedActivePath confined({"$r/planets", "planets"});
    EXPECT_FALSE(files_.LoadFile("outer.xml", nullptr));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"$r/outer.xml", "$r/outer.xml"}));
  EXPECT_EQ(planets->activePaths, (std::vector<std::string>{"$r/outer.xml", "$r/inner.xml"}));
  EXPECT_TRUE(textures->paths.empty());
  EXPECT_FALSE(Rfs::GetCurrentActivePath());
}

TEST_F(ResourceFileSystemTest, ProviderMayRegisterWhileLoading) {
  auto late = std::make_shared<RecordingProvider>("", true);
  auto first = Add("", false);
  first->onLoad = [&](const std::string&) {
    // Registers "late" only during the first walk, so the second walk sees it once and it answers.
    if (late->paths.empty() && first->paths.size() == 1) Rfs::RegisterProvider(late);
  };
  // The walk in progress uses the list it started with.
  EXPECT_FALSE(files_.LoadFile("a.xml", nullptr));
  EXPECT_TRUE(late->paths.empty());
  EXPECT_TRUE(files_.LoadFile("a.xml", nullptr));
  EXPECT_EQ(late->paths.size(), 1u);
}

TEST_F(ResourceFileSystemTest, ThrowingProviderLeavesNothingBehind) {
  auto thrower = Add("", false);
  thrower->onLoad = [](const std::string&) { throw std::runtime_error("broken"); };
  // The exception leaves LoadFile, yet the active path is still cleared. A reset and a fresh
  // registration then load normally.
  EXPECT_THROW(files_.LoadFile("a.xml", nullptr), std::runtime_error);
  EXPECT_FALSE(Rfs::GetCurrentActivePath());
  // The list is not left locked.
  Rfs::ResetForTesting();
  Add("", true);
  EXPECT_TRUE(files_.LoadFile("a.xml", nullptr));
}

}  // namespace
