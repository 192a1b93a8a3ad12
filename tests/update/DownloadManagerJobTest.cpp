// Content fetches run for a background job: its bytes go to the job's
// progress record and its abort stops the next fetch before any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/Crc32.h"
#include "core/Exception.h"
#include "net/DownloadManager.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"
#include "update/ThreadJob.h"

namespace {

namespace DM = Kel::DownloadManager;
namespace fs = std::filesystem;

// The registry folder comes from KEL_REGISTRY_DIR, so a temporary one keeps this test's settings
// apart. The one local server plays both roles: the update URL points at its "/upd/" folder, whose
// download_servers.xml names the same server as the download server that serves
// dynamic_content/j.bin.
TEST(DownloadManagerJobTest, FetchReportsToTheJobAndHonoursItsAbort) {
  Kel::Test::TempDir registry;
  Kel::Test::ScopedEnv registryEnv("KEL_REGISTRY_DIR", registry.Str());
  Kel::Test::TempDir files;
  fs::create_directories(files.Path() / "upd");
  fs::create_directories(files.Path() / "dynamic_content");
  const std::string bytes(12345, 'j');
  Kel::Test::WriteFileBytes(files.Path() / "dynamic_content" / "j.bin", bytes);
  Kel::Test::LocalHttpServer server(files.Path());
  Kel::Test::WriteFileBytes(files.Path() / "upd" / "download_servers.xml",
                            "<s><downloadServer>" + server.Url("/") + "</downloadServer></s>");
  SetSiteNameForTesting("pro01");
  ReplaceOptionStore(std::make_unique<OptionStore>());
  ApplyOptionOverrides({"web.update.url=" + server.Url("/upd/"), "download.password=pw"});
  DM::ResetForTesting();

  auto job = std::make_shared<Kel::ThreadJob>();
  job->GetProgress()->SetTotal(100000);
  // The fetch gets the true size and the CRC of the served bytes, so it completes, and all 12345
  // bytes show up as done in the job's progress.
  const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(DM::FetchContentFile("j.bin", 12345, crc, job)->GetSize(), 12345u);
  EXPECT_EQ(job->GetProgress()->GetDone(), 12345u);

  // Once the job is aborted, the same fetch must throw NetworkException, and the server's request
  // count must not grow, so no request went out at all.
  job->Abort();
  const size_t before = server.Requests().size();
  EXPECT_THROW(DM::FetchContentFile("j.bin", 12345, crc, job), Kel::NetworkException);
  EXPECT_EQ(server.Requests().size(), before);

  // The download manager and the option store are process-wide, so both are reset before the next
  // test.
  DM::ResetForTesting();
  ReplaceOptionStore(std::make_unique<OptionStore>());
}

}  // namespace
