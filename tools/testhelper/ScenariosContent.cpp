// ScenariosContent.cpp: a planet-data download in a process of its own, so a
// test can kill it at any moment and look at what it leaves.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "config/AppFolders.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/KelThread.h"
#include "tools/testhelper/Scenario.h"
#include "update/ContentDownload.h"
#include "update/DownloadQueue.h"

// content_download_run <update url> <kill after ms, 0 = never>: one run over
// the mandatory packages of the installation in the current folder; prints
// "nothing", "finished" or "unfinished".
KEL_SCENARIO(content_download_run) {
  if (args.size() < 2) return 64;
  const long killAfter = std::strtol(args[1].c_str(), nullptr, 10);
  if (killAfter > 0) {
    std::thread([killAfter] {
      std::this_thread::sleep_for(std::chrono::milliseconds(killAfter));
      std::raise(SIGKILL);
    }).detach();
  }
  SetSiteNameForTesting("pro01");
  ApplyOptionOverrides({"web.update.url=" + args[0], "web.download.url=http://127.0.0.1:9/",
                        "download.password=test", "client.store_public_user_files_locally=true"});
  AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  DownloadQueue::SetBackOffForTesting(200);
  namespace CD = Kel::ContentDownload;
  CD::Initialize();
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  const auto job = CD::StartDownloadThread(CD::GetPendingFiles(ids));
  if (!job) {
    std::printf("nothing\n");
    CD::Shutdown();
    return 0;
  }
  job->SetErrorHandler([] { return true; });
  for (int i = 0; i < 12000 && CD::IsDownloadThreadRunning(); ++i) KelThread::Sleep(10);
  std::printf("%s\n", job->IsFinished() ? "finished" : "unfinished");
  std::fflush(stdout);
  CD::Shutdown();
  return 0;
}
