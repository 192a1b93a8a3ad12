// ZipDefragmenter.h: compacts a package in place, moving every entry down so
// that no unused span remains between entries.
//
// Entries are walked in offset order, so an entry is only ever moved onto
// space that lies below it and that the walk has already left behind; an
// entry added into a gap can never be overwritten by one moved before it.
// The archive is marked modified before the first move, so whatever happens
// the commit writes a directory that matches the moved entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/DownloadProgress.h"

namespace Kel {

class Zip;

// What a long archive operation reports its work to and asks whether it
// should stop. The update layer adapts its thread job to it.
class ZipJobControl {
 public:
  virtual ~ZipJobControl() = default;
  // Polled between two entries.
  virtual bool IsAborted() = 0;
  // Bytes of the archive walked since the last call.
  virtual void AddProgress(uint64_t bytes) = 0;
};

// The usual control: an abort question and a progress record, as a thread
// job holds them (for a job `j`: {[j] { return j->IsAborted(); },
// j->GetProgress()}). Either may be empty.
class ZipProgressControl final : public ZipJobControl {
 public:
  ZipProgressControl(std::function<bool()> isAborted, std::shared_ptr<DownloadProgress> progress)
      : isAborted_(std::move(isAborted)), progress_(std::move(progress)) {}
  bool IsAborted() override { return isAborted_ && isAborted_(); }
  void AddProgress(uint64_t bytes) override {
    if (progress_) progress_->Add(bytes);
  }

 private:
  std::function<bool()> isAborted_;
  std::shared_ptr<DownloadProgress> progress_;
};

// Runs on an archive whose lock the caller holds (Zip::Defragment).
class ZipDefragmenter {
 public:
  // `job` may be null; it must outlive Run.
  ZipDefragmenter(Zip& zip, ZipJobControl* job) : zip_(zip), job_(job) {}

  // Throws Kel::Exception without the Write bit. Stops between two entries
  // when the job is aborted: moved entries keep their new places and the
  // free gaps are measured again from the entries. A read or write failure
  // throws CorruptException after the same clean-up; an entry is dropped
  // only when its own bytes were partly overwritten by the failed move.
  void Run();

 private:
  // Moves entry `index` to `position`; returns the bytes it now occupies.
  uint64_t Move(uint32_t index, uint64_t position);
  // The free gaps from the entries, as at open.
  void Remeasure();

  Zip& zip_;
  ZipJobControl* job_;
};

}  // namespace Kel
