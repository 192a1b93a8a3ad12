// ZipDefragmenter.cpp: the offset-ordered walk that moves entries down.
#include "packages/ZipDefragmenter.h"

#include <algorithm>
#include <optional>

#include "core/KelMemoryStream.h"
#include "packages/Zip.h"

namespace Kel {

void ZipDefragmenter::Run() {
  zip_.EnsureWritable();
  std::vector<Zip::Entry>& entries = zip_.entries_;
  std::stable_sort(entries.begin(), entries.end(), [](const Zip::Entry& a, const Zip::Entry& b) {
    return a.localHeaderOffset < b.localHeaderOffset;
  });
  zip_.modified_ = true;
  uint64_t position = 0;
  try {
    for (uint32_t k = 0; k < entries.size(); ++k) {
      if (job_ != nullptr && job_->IsAborted()) {
        Remeasure();
        return;
      }
      const Zip::Entry& entry = entries[k];
      const uint64_t offset = entry.localHeaderOffset;
      if (offset < position)
        zip_.ThrowCorrupt(ZipDefectReport{ZipDefect::SpansOverlap, k, offset});
      const uint64_t length =
          offset > position ? Move(k, position) : zip_.ReadLocalSpanLength(entry, k);
      position += length;
      if (job_ != nullptr) job_->AddProgress(length);
    }
  } catch (...) {
    Remeasure();
    throw;
  }
  zip_.freeGaps_.Clear();
  // Below the old directory offset, which is below 4 GiB.
  zip_.end_.directoryOffset = static_cast<uint32_t>(position);
}

uint64_t ZipDefragmenter::Move(uint32_t index, uint64_t position) {
  Zip::Entry moved = zip_.entries_[index];
  const uint64_t from = moved.localHeaderOffset;
  const uint64_t length = moved.SpanLength();
  const std::shared_ptr<KelMemoryStream> data = zip_.ReadEntryUnlocked(moved);
  zip_.CheckFreeSpace(data->GetSize());
  // A move onto its own old bytes would leave no whole copy should the
  // process die in the middle: the entry goes through a copy past the end of
  // the entry data first, which a rebuild finds until the move is done.
  std::optional<uint64_t> staged;
  const uint64_t dataEnd = zip_.end_.directoryOffset;
  if (position + length > from && SpanFits(dataEnd, length, kZipPositionLimit - 1)) {
    Zip::Entry copy = moved;
    copy.localHeaderOffset = static_cast<uint32_t>(dataEnd);
    if (!zip_.WriteLocalHeader(copy, data->GetData()) || !zip_.VoidLocalHeader(from))
      zip_.ThrowCorrupt(ZipDefectReport{ZipDefect::WriteFailed, index, dataEnd});
    staged = dataEnd;
  }
  moved.localHeaderOffset = static_cast<uint32_t>(position);
  if (!zip_.WriteLocalHeader(moved, data->GetData())) {
    if (staged) {
      // The whole copy is the entry now; the data end takes it in.
      zip_.entries_[index].localHeaderOffset = static_cast<uint32_t>(*staged);
      zip_.end_.directoryOffset = static_cast<uint32_t>(*staged + length);
    } else if (position + length > from) {
      // The new place overlaps the old one: the entry's bytes are gone.
      zip_.RemoveEntryAt(index);
    }
    zip_.ThrowCorrupt(ZipDefectReport{ZipDefect::WriteFailed, index, position});
  }
  zip_.entries_[index].localHeaderOffset = moved.localHeaderOffset;
  // The old or staged copy goes now that the moved one is whole. A failure
  // leaves the file failed, which stops the commit.
  zip_.VoidLocalHeader(staged ? *staged : from);
  return length;
}

void ZipDefragmenter::Remeasure() {
  try {
    zip_.RefreshFreeGaps();
  } catch (const Exception&) {
    // With no gaps known, new data only goes to the end.
    zip_.freeGaps_.Clear();
  }
}

}  // namespace Kel
