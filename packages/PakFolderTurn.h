// PakFolderTurn.h: writers in several processes take turns at one package
// folder.
//
// A turn is an exclusive flock on the folder's own descriptor. A writer that
// finds the folder taken posts a notice while it waits: a shared OFD lock
// (fcntl) on the folder's first byte, which flock never sees. The holder
// reads the notice (IsContested) and gives the turn up at its next pause, and
// a writer that has just given it up waits for the notice to go, that is for
// the waiting one to hold the turn, before it asks again. Without the notice
// the holder would take the folder back at once after each pause, and a
// waiter that polls would seldom find it free.
//
// The kernel drops both locks when their holder ends, however it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Kel {

class PakFolderTurn {
 public:
  PakFolderTurn() = default;
  ~PakFolderTurn();
  PakFolderTurn(const PakFolderTurn&) = delete;
  PakFolderTurn& operator=(const PakFolderTurn&) = delete;

  // Takes the turn at `folder` (links followed), waiting at most `wait` and
  // while `cancelled` (may be empty) says false. True at once when this
  // object holds it already; a turn at another folder is given up first. False, the last error set, when the folder
  // cannot be opened or locked, or when another writer kept it.
  bool Take(const std::string& folder, std::chrono::milliseconds wait,
            const std::function<bool()>& cancelled = {});
  bool IsHeld() const { return fd_ >= 0; }
  // Another writer waits for the turn this object holds.
  bool IsContested() const;
  // Gives the turn up. When another writer waits, returns once that one has
  // it, or after `grace`.
  void Release(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

 private:
  int fd_ = -1;
  std::string folder_;
};

}  // namespace Kel
