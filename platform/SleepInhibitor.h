// SleepInhibitor.h: keeps the system from sleeping while we are busy.
//
// Held, it runs `systemd-inhibit --what=sleep --mode=block ... cat` with
// cat's stdin the read end of a pipe whose write end only we keep. Closing
// that end (Release, or our death in any way) ends cat, then systemd-inhibit,
// and logind drops the lock. Without systemd-inhibit, or when it fails, it
// does nothing: staying awake is a courtesy, never a reason to fail.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>

namespace Kel::Sys {

class SleepInhibitor {
 public:
  // `who` empty: this program's name.
  explicit SleepInhibitor(std::string who = std::string(), std::string why = "Downloading and installing updates");
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Holds the lock; holding it again does nothing.
  void Acquire();
  // Lets the system sleep again and reaps the helper.
  void Release();
  void SetBlocked(bool block) { block ? Acquire() : Release(); }

  // The running systemd-inhibit, or -1.
  pid_t HelperId() const;

 private:
  void ReleaseLocked();

  mutable std::mutex mutex_;
  std::string who_;
  std::string why_;
  bool held_ = false;
  pid_t child_ = -1;
  int writeEnd_ = -1;
};

}  // namespace Kel::Sys
