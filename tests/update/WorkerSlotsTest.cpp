// What each of the six workers answers about itself: type, priority, display
// name, the page shown while it runs, and what the launcher may do meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/update/tsan/FakeWorkerServices.h"
#include "update/CleanupDynamicContentWorker.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/MoveContentWorker.h"
#include "update/RepairDynamicContentWorker.h"
#include "update/UpdateWorker.h"
#include "update/ValidatePaksWorker.h"

namespace {

using Kel::ICLWorker;

// Each row builds a fresh worker through its factory and lists every answer it must give. The two
// download rows differ only in their constructor arguments and in the launch answer: with (0,
// false) launching is refused while it runs, with (1, true) it is allowed. Name, type and priority
// are the same in both rows.
TEST(WorkerSlotsTest, EachWorkerAnswersItsTable) {
  struct Case {
    std::function<std::shared_ptr<ICLWorker>()> make;
    std::string name;
    uint32_t type;
    int32_t priority;
    bool closeOnError, closeWhenDone, tools, launch;
    std::string page;
  } cases[] = {
      {[] { return std::make_shared<Kel::UpdateWorker>(); }, "Updating", 1, 0, true, false, false, false,
       "http://www.quorvane.example/trailgate/qu/patching.html"},
      {[] { return std::make_shared<Kel::MoveContentWorker>("/new"); }, "Moving planet data", 2, 0, false,
       false, true, false, ""},
      {[] { return std::make_shared<Kel::DownloadDynamicContentWorker>(0, false); }, "Downloading planet data", 3,
       -1, false, false, true, false, ""},
      {[] { return std::make_shared<Kel::DownloadDynamicContentWorker>(1, true); }, "Downloading planet data", 3,
       -1, false, false, true, true, ""},
      {[] { return std::make_shared<Kel::CleanupDynamicContentWorker>(); }, "Compacting planet data", 4, 0,
       false, false, true, true, ""},
      {[] { return std::make_shared<Kel::RepairDynamicContentWorker>("a.pak"); }, "Repairing planet data", 5, 0,
       true, false, true, false, ""},
      {[] { return std::make_shared<Kel::ValidatePaksWorker>(); }, "Verifying local data", 6, 1, true, false,
       true, false, ""},
  };
  // The loop creates the worker inside each iteration, so no state carries over from one row to
  // the next.
  for (const Case& c : cases) {
    std::shared_ptr<ICLWorker> w = c.make();
    SCOPED_TRACE(c.name + " " + std::to_string(c.type));
    EXPECT_EQ(w->GetName(), c.name);
    EXPECT_EQ(w->GetType(), c.type);
    EXPECT_EQ(w->GetPriority(), c.priority);
    EXPECT_EQ(w->CloseLoaderOnError(), c.closeOnError);
    EXPECT_EQ(w->CloseLoaderWhenDone(), c.closeWhenDone);
    EXPECT_EQ(w->AllowToolsWhileRunning(), c.tools);
    EXPECT_EQ(w->AllowLaunchWhileRunning(), c.launch);
    // Only the update worker has a page. Every other worker must give an empty string here.
    EXPECT_EQ(w->GetPageUrl().ToString(), c.page);
    // A worker that has not been run holds no job.
    EXPECT_EQ(w->GetJob(), nullptr);
  }
}

// Two separate instances must give the same page. One of them is also checked part by part:
// protocol, host and path.
TEST(WorkerSlotsTest, PatchingPageIsParsedOnceAndStaysTheSame) {
  Kel::UpdateWorker a;
  Kel::UpdateWorker b;
  const KelURI page = a.GetPageUrl();
  EXPECT_EQ(page.GetProtocol(), KelURI::Protocol::Http);
  EXPECT_EQ(page.GetHost(), "www.quorvane.example");
  EXPECT_EQ(page.GetPathAndQuery(false), "/trailgate/qu/patching.html");
  EXPECT_EQ(b.GetPageUrl().ToString(), page.ToString());
}

// The main dialog tells an update that ended by itself from one stopped for
// another worker: only a stop through the worker counts, until the next run.
TEST(WorkerSlotsTest, AnUpdateCountsAsStoppedOnlyAfterItsWorkerStoppedIt) {
  // The fake services log each call the worker makes. The final check reads: first run "start
  // update, hit 1000", ConfirmAbort "stop update", second run "start update, hit 1000".
  Kel::Test::FakeWorkerServices services;
  Kel::UpdateWorker first;
  std::shared_ptr<Kel::ThreadJob> job;
  // The job passed in is an empty shared_ptr.
  first.Run(job);
  // WasStopped is static, so it is shared by all instances. A run by itself leaves it false.
  // ConfirmAbort returning true sets it, and the next Run, even on another instance, clears it.
  EXPECT_FALSE(Kel::UpdateWorker::WasStopped());
  EXPECT_TRUE(first.ConfirmAbort());
  EXPECT_TRUE(Kel::UpdateWorker::WasStopped());
  Kel::UpdateWorker second;
  second.Run(job);
  EXPECT_FALSE(Kel::UpdateWorker::WasStopped());
  EXPECT_EQ(services.log.Take(), (Kel::Test::Lines{"start update", "hit 1000", "stop update", "start update", "hit 1000"}));
}

}  // namespace
