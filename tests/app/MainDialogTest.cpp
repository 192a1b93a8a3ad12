// The main dialog's rules with fakes: update results, idle texts, the percent
// cut, the small-screen layout, the start-page address, closing.
#include <gtest/gtest.h>

#include <ctime>

#include "config/RegistrySettings.h"
#include "tests/app/MainDialogFixture.h"
#include "update/MainWindowLink.h"
#include "core/Exception.h"

namespace Kel::Test {
namespace {

namespace Ui = Kel::Ui;

// Checks how the main dialog reacts to messages, timers, keys and screen sizes, driving it through
// the fixture's fakes. FakeWorld holds the state a case sets (current or pending worker, probe
// answer, progress, flags) and records every worker call as a string that the tests look up with
// Called. Cases that need a clean start replace world_ and then run TearDown and SetUp before
// Open. Later checks count the message boxes, error dialogs and posts that the dialog's handlers
// add to the fake host, measured against what was there before.
struct UpdateResultCase {
  const char* name;
  uint32_t code;
  int currentType;  // 0: no worker
  bool probe;
  bool close;
  bool restart;
  const char* box;        // expected message-box text, or null
  int errorString;        // expected error dialog (its title), or 0
  const char* workerCall; // a worker call that must have happened, or null
  bool updateStopped = false;  // the update was stopped through its worker
};

TEST_F(MainDialogTest, UpdateResultsMapToTheirActions) {
  const UpdateResultCase cases[] = {
      {"up to date, nothing runs", 0, 0, false, false, false, nullptr, 0, "start:3"},
      {"up to date, a worker runs", 0, 6, false, false, false, nullptr, 0, "pending:3"},
      {"restart", 1, 0, false, true, true, nullptr, 0, nullptr},
      {"aborted update still current", 2, 1, false, true, false, nullptr, 0, nullptr, true},
      {"update replaced by a verification", 2, 6, false, false, false, nullptr, 0, nullptr, true},
      {"update stopped, nothing replaced it", 2, 0, false, true, false, nullptr, 0, nullptr, true},
      // Declined, cancelled or failed: the update finished its job first.
      {"update ended by itself", 2, 0, false, true, false, nullptr, 0, nullptr},
      {"update ended by itself, a pending worker started", 2, 3, false, true, false, nullptr, 0, nullptr},
      {"server down, internet up", 3, 1, true, true, false, nullptr, 1139, nullptr},
      {"internet down", 3, 1, false, true, false, nullptr, 1136, nullptr},
      {"download", 4, 1, false, true, false,
       "Failed to update QU: An error occurred while downloading the update. Please try again later.", 0, nullptr},
      {"extraction", 5, 1, false, true, false,
       "Failed to update QU: An error occurred while extracting the update. Please try again later.", 0, nullptr},
      {"apply", 6, 1, false, true, false,
       "Failed to update QU: An error occurred while applying the update. Please try again later.", 0, nullptr},
      {"internal", 7, 1, false, true, false, "Failed to update QU: An internal error occurred. Please contact support.",
       0, nullptr},
      {"unknown code", 42, 1, false, true, false,
       "Failed to update QU: An internal error occurred. Please contact support.", 0, nullptr},
  };
  for (const UpdateResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world followed by TearDown and SetUp gives each case its own fixture, so calls and
    // flags from the last case do not carry over.
    world_ = std::make_shared<FakeWorld>();
    TearDown();
    SetUp();
    (*services_).makeUpdateWorker = [] { return std::shared_ptr<Kel::ICLWorker>(); };
    Open();
    if (c.currentType != 0) world_->current = std::make_shared<StubDialogWorker>(static_cast<uint32_t>(c.currentType));
    world_->probe = c.probe;
    world_->updateStopped = c.updateStopped;
    // Draining first means postsBefore counts only what the result message itself posts.
    host_.host().DrainPosted();
    const size_t boxesBefore = host_.host().Boxes().size();
    const int errorsBefore = dialogs_.count(Ui::kIddError);
    const size_t postsBefore = host_.host().PostedIds().size();
    // The code selects the branch: 0 and 1 are the up-to-date and restart paths, 2 is a stopped or
    // ended update, 3 opens the connection error dialog, 4 to 7 give their own boxes, and an
    // unknown code such as 42 falls back to the internal-error text.
    dialog_->OnMessage(Msg(Kel::kMsgClientUpdateResult, c.code));
    EXPECT_EQ(ClosePosted(postsBefore), c.close);
    EXPECT_EQ(dialog_->GetRestartFlag(), c.restart);
    const auto boxes = host_.host().Boxes();
    if (c.box != nullptr) {
      ASSERT_EQ(boxes.size(), boxesBefore + 1);
      EXPECT_EQ(boxes.back().text, c.box);
      EXPECT_EQ(boxes.back().flags, Ui::kMbIconError);
    } else {
      EXPECT_EQ(boxes.size(), boxesBefore);
    }
    if (c.errorString != 0) {
      // Which entry it shows: ServerErrorDialogShowsTheProbesAnswerWithoutRetry.
      EXPECT_EQ(dialogs_.count(Ui::kIddError), errorsBefore + 1);
    } else {
      EXPECT_EQ(dialogs_.count(Ui::kIddError), errorsBefore);
    }
    if (c.workerCall != nullptr) {
      EXPECT_TRUE(world_->Called(c.workerCall));
    }
    // The "hit:2000" call is made for result codes 0 and 1 and for no other code.
    const bool hit = world_->Called("hit:2000");
    EXPECT_EQ(hit, c.code == 0 || c.code == 1);
  }
}

// The connection error takes its caption from the probe: a true probe gives the server caption, a
// false one the internet caption. Retry is disabled in both cases.
TEST_F(MainDialogTest, ServerErrorDialogShowsTheProbesAnswerWithoutRetry) {
  for (bool probe : {true, false}) {
    SCOPED_TRACE(probe);
    FakeDialogs errors;
    std::string caption;
    bool retryEnabled = true;
    errors.Install(Ui::kIddError,
                   {Ui::kIdcErrorOk, Ui::kIdcErrorCancel, Ui::kIdcErrorMessageHeader, Ui::kIdcErrorDescriptionHeader,
                    Ui::kIdcErrorSuggestionsHeader, Ui::kIdcErrorMessage, Ui::kIdcErrorDescription,
                    Ui::kIdcErrorSuggestions},
                   [&](FakeDialogView& view, Ui::IDialogEvents&) {
                     caption = view.GetCaption();
                     retryEnabled = view.IsItemEnabled(Ui::kIdcErrorOk);
                     // Because retry is disabled, this click must leave the dialog open. Only the
                     // cancel click below ends it.
                     view.Click(Ui::kIdcErrorOk);  // disabled: ignored
                     EXPECT_FALSE(view.ended());
                     view.Click(Ui::kIdcErrorCancel);
                   });
    // The first pass opens the dialog and the second pass reuses it, so only the probe changes
    // between the two.
    if (!dialog_) Open();
    world_->probe = probe;
    dialog_->ShowUpdateError(3);
    EXPECT_EQ(caption, probe ? "Server Connection Error" : "Internet Connection Error");
    EXPECT_FALSE(retryEnabled);
  }
}

struct IdleCase {
  const char* name;
  int rating;  // -1: none stored
  int threshold;  // -1: option absent
  bool maintenance;
  const char* text;  // null: nothing shown
};

// The idle status comes from the stored hardware rating and an optional threshold. A rating at or
// below the threshold shows the low-spec text, which wins over maintenance. From the cases, the
// default threshold lets 1 through and not 2.
TEST_F(MainDialogTest, IdleStatusTexts) {
  const char* lowSpec = "This computer might not be able to deliver a good user experience";
  const char* maintenance = "Servers are currently in maintenance mode.";
  const IdleCase cases[] = {
      {"nothing stored", -1, -1, false, nullptr},
      {"maintenance only", -1, -1, true, maintenance},
      {"rating 1, default threshold, maintenance too", 1, -1, true, lowSpec},
      {"rating 2 above the default", 2, -1, false, nullptr},
      {"rating 2 above, maintenance", 2, -1, true, maintenance},
      {"rating at the threshold", 5, 5, false, lowSpec},
      {"rating 0", 0, -1, false, lowSpec},
      {"rating read as signed", -3, -1, false, lowSpec},
  };
  Open();
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh option store and a wiped registry folder keep the previous case's rating and
    // threshold from leaking in.
    ReplaceOptionStore(std::make_unique<OptionStore>());
    std::filesystem::remove_all(root_.Path() / "registry");
    // Another value of the same key must not count as a rating.
    ::SetRegistryString(Kel::Settings::HardwareHash, "abc");
    // When the DWORD is read back as signed, -3 is below any threshold and shows the low-spec
    // text.
    if (c.rating != -1) ::SetRegistryDword(Kel::Settings::HardwareRating, static_cast<uint32_t>(c.rating));
    if (c.threshold != -1) {
      const int32_t value = c.threshold;
      GetOptionStore()->Set("system.low_spec_warning_threshold", kOptionTypeInt, &value);
    }
    world_->maintenance = c.maintenance;
    // The status control is seeded with text and hidden so a case that shows nothing can prove the
    // control was left untouched.
    View().SetItemText(Ui::kIdcStatus, "before");
    View().ShowItem(Ui::kIdcStatus, false);
    dialog_->RefreshProgress();
    if (c.text == nullptr) {
      EXPECT_EQ(View().GetItemText(Ui::kIdcStatus), "before");
      EXPECT_FALSE(View().IsItemShown(Ui::kIdcStatus));
    } else {
      EXPECT_EQ(View().GetItemText(Ui::kIdcStatus), c.text);
      EXPECT_TRUE(View().IsItemShown(Ui::kIdcStatus));
    }
  }
}

struct PercentCase {
  const char* text;
  uint64_t done;
  uint64_t total;
  const char* status;
  int pos;
};

// The percent is done * 100 / total with the fraction dropped: 579/1000 gives 57 and 999/1000
// gives 99, not 100. At 0 percent (4/1000) no suffix is added. An empty text leaves the status and
// the title suffix empty, while the bar still moves.
TEST_F(MainDialogTest, PercentIsCutNotRounded) {
  const PercentCase cases[] = {
      {"Downloading", 4, 1000, "Downloading", 0},
      {"Downloading", 579, 1000, "Downloading - 57%", 57},
      {"Downloading", 999, 1000, "Downloading - 99%", 99},
      {"Downloading", 1000, 1000, "Downloading - 100%", 100},
      {"", 579, 1000, "", 57},
  };
  Open();
  for (const PercentCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.done));
    world_->active = true;
    world_->text = c.text;
    world_->progress = std::make_shared<Kel::DownloadProgress>();
    world_->progress->SetTotal(c.total);
    world_->progress->SetDone(c.done);
    dialog_->RefreshProgress();
    EXPECT_EQ(View().GetItemText(Ui::kIdcStatus), c.status);
    EXPECT_EQ(View().control(Ui::kIdcProgress).pos, c.pos);
    const std::string title = View().GetCaption();
    if (*c.text == '\0') {
      EXPECT_EQ(title, "Quorvane Vuzizura - Trailgate");
    } else {
      EXPECT_EQ(title, std::string("Quorvane Vuzizura - Trailgate - ") + c.status);
    }
    // The time-remaining line is shown whenever work is active.
    EXPECT_TRUE(View().IsItemShown(Ui::kIdcTimeRemaining));
  }
}

TEST_F(MainDialogTest, FailedStatusKeepsItsTextsAndHidesDetails) {
  Open();
  world_->active = true;
  world_->text = "Downloading";
  world_->progress = std::make_shared<Kel::DownloadProgress>();
  world_->progress->SetTotal(100);
  world_->progress->SetDone(50);
  dialog_->RefreshProgress();
  // Once failed is set, the next refresh keeps the last status text ("Downloading - 50%") even
  // though the world's text changed. It also hides the speed line.
  world_->failed = true;
  world_->text = "changed";
  dialog_->RefreshProgress();
  EXPECT_EQ(View().GetItemText(Ui::kIdcStatus), "Downloading - 50%");
  EXPECT_FALSE(View().IsItemShown(Ui::kIdcSpeed));
  EXPECT_TRUE(View().IsItemShown(Ui::kIdcStatus));
}

TEST_F(MainDialogTest, SleepIsHeldOffOnlyWhileWorkRuns) {
  Open();
  world_->active = true;
  dialog_->RefreshProgress();
  dialog_->RefreshProgress();
  world_->active = false;
  dialog_->RefreshProgress();
  world_->active = true;
  dialog_->RefreshProgress();
  // Four refreshes give three entries: a second refresh while work stays active records nothing,
  // so only changes of the active state reach sleepBlocked.
  EXPECT_EQ(world_->sleepBlocked, (std::vector<bool>{true, false, true}));
}

struct ScreenCase {
  int width, height;
  bool shrinks;
  int y;  // expected window y when it shrinks
};

// Below some screen height between 700 and 720, the window shrinks from 976x659 to 746x431, which
// is 230 narrower and 228 lower. The browser loses the same 230 by 228, the launch button moves up
// and left by that amount, and the tools button stays put. For 1280x700 the window lands at x
// (1280-746)/2 = 267 and y (700-431)/2 = 134.
TEST_F(MainDialogTest, SmallScreenLayout) {
  const ScreenCase cases[] = {
      {1024, 768, false, 0}, {1920, 1080, false, 0}, {1024, 720, false, 0}, {1280, 700, true, (700 - (659 - 228)) / 2},
      {800, 600, true, (600 - (659 - 228)) / 2}, {640, 480, true, 0},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    FakeDialogs main;
    main.Install(Ui::kIddMain, {Ui::kIdcLaunch, Ui::kIdcTools, Ui::kIdcBrowser, Ui::kIdcProgress, Ui::kIdcStatus,
                                Ui::kIdcTimeRemaining, Ui::kIdcSpeed, Ui::kIdcSizes},
                 [](FakeDialogView&, Ui::IDialogEvents&) {});
    // The screen must be known before OnInitDialog: a factory wrapper sets it.
    auto inner = Ui::SetDialogFactory(Ui::kIddMain, {});
    Ui::SetDialogFactory(Ui::kIddMain, [&, inner](int id, Ui::IDialogEvents& events, Ui::WindowId parent) {
      auto view = inner(id, events, parent);
      auto* fake = static_cast<FakeDialogView*>(view.get());
      fake->screen = {c.width, c.height};
      fake->window = {10, 10, 976, 659};
      fake->control(Ui::kIdcBrowser).rect = {240, 0, 720, 540};
      fake->control(Ui::kIdcLaunch).rect = {760, 552, 180, 56};
      fake->control(Ui::kIdcTools).rect = {20, 20, 200, 36};
      return view;
    });
    // The old dialog is dropped so that Open builds a new one through the wrapper, with this
    // case's screen size.
    dialog_.reset();
    Open();
    FakeDialogView& v = *main.last(Ui::kIddMain);
    if (!c.shrinks) {
      EXPECT_EQ(v.window, (Ui::Rect{10, 10, 976, 659}));
      EXPECT_EQ(v.control(Ui::kIdcLaunch).rect, (Ui::Rect{760, 552, 180, 56}));
      continue;
    }
    EXPECT_EQ(v.window, (Ui::Rect{(c.width - 746) / 2, c.y, 746, 431}));
    EXPECT_EQ(v.control(Ui::kIdcBrowser).rect, (Ui::Rect{240, 0, 490, 312}));
    EXPECT_EQ(v.control(Ui::kIdcLaunch).rect, (Ui::Rect{530, 324, 180, 56}));
    EXPECT_EQ(v.control(Ui::kIdcTools).rect, (Ui::Rect{20, 20, 200, 36}));
    // The factory FakeDialogs installed is put back once the shrunken layout has been checked.
    Ui::SetDialogFactory(Ui::kIddMain, inner);
  }
}

// The about entry opens the about box, whose last line names this year (UTC,
// as the C library tells it); the window carries the program's icon.
TEST_F(MainDialogTest, AboutBoxNamesThisYearAndTheWindowHasTheProgramIcon) {
  std::string text;
  dialogs_.Install(Ui::kIddAbout, {Ui::kIdcAboutText, Ui::kIdcAboutOk}, [&](FakeDialogView& v, Ui::IDialogEvents&) {
    text = v.GetItemText(Ui::kIdcAboutText);
    v.Click(Ui::kIdcAboutOk);
  });
  Open();
  EXPECT_EQ(View().icon, Ui::kIdiApp);
  // The about entry must be in the system menu exactly once before it is invoked.
  ASSERT_EQ(View().sysCommands.count(Kel::CTrailgateDlg::kSysCommandAbout), 1u);
  dialog_->OnSysCommand(Kel::CTrailgateDlg::kSysCommandAbout);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::string year = std::to_string(utc.tm_year + 1900);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Copyright (C) " + year + " Tallisk") << text;
}

// Language 3 shows up as "(de)" in the path and as "DE" in lang. The os value holds spaces, "&"
// and "#", so it has to be percent-encoded. If it were not, urlsplit would cut the query at "#"
// and strict parsing would fail or split the pair.
TEST_F(MainDialogTest, StartPageAddressIsEncodedAndInOrder) {
  ::SetRegistryDword(Kel::Settings::Language, 3);  // de
  ::SetRegistryDword(Kel::Settings::LastVisitedPlanetID, 4711);
  Kel::Test::WriteFileBytes("version.txt", "2.5.0.17\r\n");
  const std::string host = "127.0.0.1:8080";
  GetOptionStore()->Set("web.site.host", kOptionTypeString, &host);
  Open();
  const std::string url = View().GetLocation(Ui::kIdcBrowser);
  // Python's URL parser is the witness: keys in order, values decoded back.
  const std::string parsed = RunPython(R"(
import sys, urllib.parse
u = urllib.parse.urlsplit(sys.argv[1])
print(u.scheme, u.netloc, u.path)
for k, v in urllib.parse.parse_qsl(u.query, keep_blank_values=True, strict_parsing=True):
    print(k + "=" + v)
)",
                                       {url});
  // The expected list fixes both the order of the keys and their decoded values.
  EXPECT_EQ(parsed,
            "http 127.0.0.1:8080 /(de)/trailgate/\n"
            "memory=16384\n"
            "dx=0.0\n"
            "os=Debian GNU/Linux 12 (bookworm) & #1\n"
            "version=2.5.0.17\n"
            "lang=DE\n"
            "territoryid=0\n"
            "planetid=4711\n"
            "partnerview=0\n")
      << url;
}

TEST_F(MainDialogTest, StartPageOfARunningWorkerIsItsPage) {
  (*services_).makeUpdateWorker = [] {
    auto worker = std::make_shared<StubDialogWorker>(1);
    worker->page = "http://127.0.0.1:1/trailgate/qu/patching.html";
    return std::shared_ptr<Kel::ICLWorker>(worker);
  };
  Open();
  // A worker with its own page replaces the start address. The query, starting with memory, is
  // still appended to that page.
  EXPECT_EQ(View().GetLocation(Ui::kIdcBrowser).rfind("http://127.0.0.1:1/trailgate/qu/patching.html?memory=", 0), 0u)
      << View().GetLocation(Ui::kIdcBrowser);
}

TEST_F(MainDialogTest, FirstWorkerIsTheUpdateOrTheVerification) {
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    world_ = std::make_shared<FakeWorld>();
    TearDown();
    SetUp();
    world_->damaged = damaged;
    Open();
    // A damaged install starts worker type 6 first, otherwise type 1. Either way the timer with id
    // 100 is running and launch is disabled.
    EXPECT_TRUE(world_->Called(damaged ? "start:6" : "start:1"));
    EXPECT_TRUE(host_.host().IsTimerRunning(Kel::CTrailgateDlg::GetInstance(), 100));
    EXPECT_FALSE(View().IsItemEnabled(Ui::kIdcLaunch));
  }
}

TEST_F(MainDialogTest, TimerPumpsDispatcherThenDelayedCallsThenProgress) {
  Open();
  world_->calls.clear();
  host_.host().FireTimer(100);
  // One tick of timer 100 pumps the dispatcher and then runs the delayed calls, in that order.
  EXPECT_EQ(world_->calls, (std::vector<std::string>{"pump", "timers"}));
}

TEST_F(MainDialogTest, RefusedCloseThenClosesWhenTheWorkerEnds) {
  world_->abortAgrees = false;
  Open();
  ASSERT_TRUE(world_->current);
  // With the abort refused, close only sets the closing flag and the window stays open.
  dialog_->OnMessage(Msg(Ui::kWmClose));
  EXPECT_TRUE(dialog_->IsClosing());
  EXPECT_FALSE(View().ended());
  // The worker ends by itself: the closing flag turns its end into a close.
  world_->current.reset();
  dialog_->OnMessage(Msg(Kel::kMsgWorkerEnded));
  // While closing, the worker's end starts no pending worker. The close is posted instead and ends
  // the dialog with cancel once the posts drain, which also stops the timer.
  EXPECT_FALSE(world_->Called("startPending"));
  host_.host().DrainPosted();
  EXPECT_TRUE(View().ended());
  EXPECT_EQ(View().result(), Ui::kIdCancel);
  EXPECT_FALSE(host_.host().IsTimerRunning(Kel::CTrailgateDlg::GetInstance(), 100));
}

TEST_F(MainDialogTest, EscapeEqualsClose) {
  for (bool agrees : {false, true}) {
    SCOPED_TRACE(agrees);
    world_ = std::make_shared<FakeWorld>();
    TearDown();
    SetUp();
    world_->abortAgrees = agrees;
    Open();
    // Escape is consumed and asks the worker to abort, just as close does. The window ends only if
    // the abort is agreed.
    EXPECT_TRUE(dialog_->OnKeyDown(Ui::kVkEscape));
    EXPECT_TRUE(world_->Called("abort"));
    EXPECT_TRUE(dialog_->IsClosing());
    EXPECT_EQ(View().ended(), agrees);
    // The close box does the same and never ends the window by itself.
    EXPECT_FALSE(dialog_->OnClose());
  }
}

TEST_F(MainDialogTest, WorkerEndedStartsPendingOrChecksTheVersion) {
  Open();
  world_->current.reset();
  world_->clientRunning = true;
  View().EnableItem(Ui::kIdcTools, true);
  // With no current or pending worker and the client running, the worker's end checks the server
  // version and disables tools.
  dialog_->OnMessage(Msg(Kel::kMsgWorkerEnded));
  EXPECT_TRUE(world_->Called("checkServerVersion"));
  EXPECT_FALSE(View().IsItemEnabled(Ui::kIdcTools));
  world_->calls.clear();
  // With a pending worker in place, the next end promotes it to current and skips the version
  // check.
  world_->pending = std::make_shared<StubDialogWorker>(3);
  dialog_->OnMessage(Msg(Kel::kMsgWorkerEnded));
  EXPECT_FALSE(world_->Called("checkServerVersion"));
  EXPECT_EQ(world_->current->GetType(), 3u);
}

TEST_F(MainDialogTest, UpdateRequestRules) {
  struct Case {
    bool updating;
    int current;
    const char* expected;  // null: no worker call
  } cases[] = {{true, 0, nullptr}, {false, 0, "start:1"}, {false, 3, "post:1"}, {false, 6, nullptr}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    world_->calls.clear();
    world_->updating = c.updating;
    world_->current = c.current ? std::make_shared<StubDialogWorker>(static_cast<uint32_t>(c.current)) : nullptr;
    dialog_->OnMessage(Msg(Kel::kMsgStartClientUpdate));
    if (c.expected) {
      EXPECT_TRUE(world_->Called(c.expected));
    } else {
      EXPECT_FALSE(world_->Called("start:1") || world_->Called("post:1"));
    }
  }
}

TEST_F(MainDialogTest, AHandlerThatThrowsDoesNotEndTheProgram) {
  Open();
  (*services_).postWorker = [](std::shared_ptr<Kel::ICLWorker>) { throw Kel::Exception(""); };
  EXPECT_EQ(dialog_->OnMessage(Msg(Kel::kMsgStartPlanetDataDownload)), 1);
  world_->current = std::make_shared<StubDialogWorker>(3);
  EXPECT_EQ(dialog_->OnMessage(Msg(Kel::kMsgStartClientUpdate)), 1);
}

TEST_F(MainDialogTest, ClientEndedWithDamageAndAFailedSubmission) {
  Open();
  world_->damaged = true;
  (*services_).postWorker = [](std::shared_ptr<Kel::ICLWorker>) { throw Kel::Exception(""); };
  // On a damaged client end, the index is rebuilt and a verification is submitted. When that
  // submission throws, an error box is shown whose text starts with the verification failure line.
  dialog_->OnMessage(Msg(Kel::kMsgGameClientEnded, 1));
  EXPECT_TRUE(world_->Called("rebuildIndex"));
  const auto boxes = host_.host().Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().flags, Ui::kMbIconError);
  EXPECT_EQ(boxes.back().text.rfind("Failed to start data verification.", 0), 0u);
}

// An index that cannot be rebuilt after the client ended (a package that
// cannot be read) does not stop the handler: the download that follows
// tells the player about the file.
TEST_F(MainDialogTest, ClientEndedWithAnIndexThatCannotBeRebuiltStillStartsTheDownload) {
  Open();
  (*services_).contentRebuildIndex = [] { throw Kel::FileException("a_b_01.pak", true); };
  world_->current.reset();
  dialog_->OnMessage(Msg(Kel::kMsgGameClientEnded, 1));
  EXPECT_TRUE(world_->Called("crashReports"));
  EXPECT_TRUE(world_->Called("start:3"));
}

TEST_F(MainDialogTest, LaunchBuildsTheArgumentsAndReportsAMissingClient) {
  struct Case {
    bool wow64, page64;
    const char* path;
  } cases[] = {{true, true, "bin64/Quorvane.exe"}, {true, false, "bin32/Quorvane.exe"},
               {false, true, "bin32/Quorvane.exe"}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    world_->canLaunch = true;
    world_->current.reset();
    world_->wow64 = c.wow64;
    world_->page64 = c.page64;
    const size_t before = host_.host().Boxes().size();
    dialog_->OnOK();
    const auto boxes = host_.host().Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text,
              std::string("Client executable not found.\nPlease restart Quorvane Vuzizura and try again.\nFile: ") +
                  c.path);
    EXPECT_EQ(boxes.back().flags, Ui::kMbOk);
    // A missing client posts the client-ended message so that the usual end path runs.
    EXPECT_EQ(host_.host().PostedIds().back(), Kel::kMsgGameClientEnded);
  }
  // One browser reload per launch attempt gives 3 for the three cases.
  EXPECT_EQ(View().control(Ui::kIdcBrowser).reloads, 3);
}

TEST_F(MainDialogTest, ARefusedAbortLaunchesNothing) {
  world_->abortAgrees = false;
  world_->canLaunch = true;
  Open();
  dialog_->OnOK();
  // A refused abort stops the launch before the status is reset or any box is shown.
  EXPECT_FALSE(world_->Called("statusReset"));
  EXPECT_TRUE(host_.host().Boxes().empty());
}

TEST_F(MainDialogTest, PostsAfterTheDialogHasGoneAreDropped) {
  Open();
  const Ui::WindowId id = Kel::CTrailgateDlg::GetInstance();
  dialog_.reset();
  EXPECT_EQ(Kel::CTrailgateDlg::GetInstance(), Ui::kNoWindow);
  // Destroying the dialog unregisters its window, so a later post to the main window is dropped
  // instead of queued.
  EXPECT_FALSE(host_.host().IsRegistered(id));
  Kel::PostToMainWindow(Kel::kMsgRefreshLaunchState, 0, 0);
  EXPECT_EQ(host_.host().QueuedCount(), 0u);
}

}  // namespace
}  // namespace Kel::Test
