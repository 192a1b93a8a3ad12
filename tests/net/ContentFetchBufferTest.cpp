// The buffer of a planet-data fetch is reserved once from the announced
// length (never beyond the expected size), so a large file is not copied over
// and over while it grows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/Crc32.h"
#include "core/Exception.h"
#include "net/DownloadManager.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace DM = Kel::DownloadManager;
namespace fs = std::filesystem;
using Kel::Test::LocalHttpServer;
using Kel::Test::TempDir;

// Each test starts and ends with the download manager reset and a fresh option store, so no server
// list, selected server or pooled connection is carried from one test into the next.
class ContentFetchBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("pro01");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    DM::ResetForTesting();
  }
  void TearDown() override {
    DM::ResetForTesting();
    ReplaceOptionStore(std::make_unique<OptionStore>());
  }
  TempDir registry_;
  // Members are built in declaration order, so registry_ must stay above this line: its directory
  // is read here and exported as KEL_REGISTRY_DIR for as long as the fixture lives.
  Kel::Test::ScopedEnv registryEnv_{"KEL_REGISTRY_DIR", registry_.Str()};
  // Root directory the local HTTP server serves files from.
  TempDir files_;
};

TEST_F(ContentFetchBufferTest, TheBufferIsReservedOnceFromTheAnnouncedLength) {
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, from seed 5, so the expected size is large and not a
  // round number.
  const std::string bytes = Kel::Test::RandomBytes(3 * 1024 * 1024 + 17, 5);
  fs::create_directories(files_.Path() / "dynamic_content");
  Kel::Test::WriteFileBytes(files_.Path() / "dynamic_content" / "big.bin", bytes);
  // long.bin gets the "extra:1000" fault, so its answer carries more bytes than the 3145745 the
  // fetch is told to expect.
  LocalHttpServer server(files_.Path(), {"--fault", "/dynamic_content/long.bin=extra:1000"});
  Kel::Test::WriteFileBytes(files_.Path() / "dynamic_content" / "long.bin", bytes);
  fs::create_directories(files_.Path() / "upd");
  // The server list names this same server as the only download server, so both fetches below go
  // to it.
  Kel::Test::WriteFileBytes(files_.Path() / "upd" / "download_servers.xml",
                            "<s><downloadServer>" + server.Url("/") + "</downloadServer></s>");
  ApplyOptionOverrides({"web.update.url=" + server.Url("/upd/"), "download.password=test"});
  const auto size = static_cast<uint32_t>(bytes.size());
  // One CRC serves both files because they hold the same bytes; only the served length of long.bin
  // differs.
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());

  const auto stream = DM::FetchContentFile("big.bin", size, crc, {});
  EXPECT_EQ(stream->GetSize(), size);
  // Growing in steps would leave spare room above 3145745; capacity equal to the size shows a
  // single reservation made from the announced length.
  EXPECT_EQ(stream->GetCapacity(), size) << "grown step by step instead of reserved";

  // An answer announcing more than expected is still refused.
  EXPECT_THROW(DM::FetchContentFile("long.bin", size, crc, {}), Kel::NetworkException);
}

}  // namespace
