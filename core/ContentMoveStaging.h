// ContentMoveStaging.h: what a content move that copies keeps beside its
// destination DEST until the new place is stored: the hidden folder it copies
// into ("." + DEST's name + ".moving") and the record of the source it copies
// ("." + DEST's name + ".move-from": the source's path and a line end). The
// updater writes both; the next move from the same source, and the launcher
// once it learns that a move failed, remove them. Whatever the record does not
// tie to that source is someone else's and stays.
#pragma once

#include <string>

namespace Kel {

std::string MoveStagingOf(const std::string& dest);
std::string MoveRecordOf(const std::string& dest);

// True when the record beside `dest` is a regular file that names `source`.
bool RecordNames(const std::string& dest, const std::string& source);
// True when `folder` is a real folder (not a link) and RecordNames holds.
bool IsMoveLeftover(const std::string& folder, const std::string& source, const std::string& dest);

// Removes the staging folder that a move from `source` to `dest` left, and
// then its record, unless a copy sits at `dest` (the next move from that
// source needs the record to know it). Anything else is left alone.
void RemoveMoveStaging(const std::string& source, const std::string& dest);

// Removes the record of a move from `source` to `dest` alone: once the new
// place is stored, the data at `dest` is never a leftover.
void RemoveMoveRecord(const std::string& source, const std::string& dest);

}  // namespace Kel
