// ScenariosContent.cpp: a planet-data download in a process of its own, so a
// test can kill it at any moment and look at what it leaves.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "config/AppFolders.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "core/KelThread.h"
#include "tools/testhelper/Scenario.h"
#include "update/ContentDownload.h"
#include "update/DownloadQueue.h"

// content_download_run <update url> <kill after ms, 0 = never>: one run over
// the mandatory packages of the installation in the current folder; prints
// "nothing", "finished" or "unfinished", or "failed <path>" (exit 1) when a
// file the index needs cannot be read.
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
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  CD::Initialize();
  std::set<uint16_t> ids;
  CD::AddMandatoryPackages(ids);
  CD::UpdatedFileSet files;
  try {
    files = CD::GetPendingFiles(ids);
  } catch (const Kel::FileException& e) {
    // A package or descriptor that cannot be read: the run fails, naming it.
    std::printf("failed %s\n", e.GetPath().c_str());
    CD::Shutdown();
    return 1;
  }
  const auto t1 = Clock::now();
  const auto job = CD::StartDownloadThread(files);
  if (!job) {
    std::printf("nothing\n");
    CD::Shutdown();
    return 0;
  }
  job->SetErrorHandler([] { return true; });
  for (int i = 0; i < 60000 && CD::IsDownloadThreadRunning(); ++i) KelThread::Sleep(1);
  const auto t2 = Clock::now();
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // Phase times for the benchmark script; tests read only standard output.
  std::fprintf(stderr, "phases: index %.1f ms, run %.1f ms, files %zu\n", ms(t1 - t0), ms(t2 - t1), files.size());
  std::printf("%s\n", job->IsFinished() ? "finished" : "unfinished");
  std::fflush(stdout);
  CD::Shutdown();
  return 0;
}
