// ZipStoredCrcs.cpp: runs of entries summed on a few threads.
#include "packages/ZipStoredCrcs.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "core/Crc32.h"
#include "packages/ZipConsistency.h"

namespace Kel {
namespace {

// Both the size of each read and of each per-thread buffer, so one entry takes several reads once
// its header, name and data pass 1 MiB.
constexpr size_t kPiece = size_t{1} << 20;
// A thread of its own only pays for more than this many bytes.
constexpr uint64_t kBytesPerThread = uint64_t{16} << 20;
// Neighbouring entries handed out together, so that each thread reads on
// through the file.
constexpr uint64_t kRunBytes = uint64_t{4} << 20;
constexpr unsigned kMostThreads = 4;

std::optional<uint32_t> SumEntry(const ZipEntry& entry, uint64_t directoryOffset,
                                 const ZipReadAt& readAt, uint8_t* buffer) {
  const uint64_t offset = entry.localHeaderOffset;
  const uint64_t head = uint64_t{kZipLocalHeaderSize} + entry.nameLength;
  const uint64_t length = head + entry.compressedSize;
  // The name is at most 65535 bytes, so head is below 1 MiB, and head is never above length; piece
  // is therefore never smaller than head, and piece - head below cannot wrap.
  size_t piece = static_cast<size_t>(std::min<uint64_t>(length, kPiece));
  if (!readAt(offset, buffer, piece)) return std::nullopt;
  const ZipLocalHeader header = ParseZipLocalHeader(buffer);
  // A non-zero result from CheckZipLocalHeader counts as a mismatch, as does a local extra field,
  // since head assumes none.
  if (header.nameLength != entry.nameLength || header.extraLength != 0 ||
      CheckZipLocalHeader(header, entry, directoryOffset))
    return std::nullopt;
  // Standard CRC-32: the state starts all ones and is inverted at the end.
  uint32_t state = 0xFFFFFFFFu;
  Crc32Update(buffer + head, piece - head, state);
  // A 2.5 MiB span is read as pieces of 1, 1 and 0.5 MiB, all into the same buffer.
  for (uint64_t at = piece; at < length; at += piece) {
    piece = static_cast<size_t>(std::min<uint64_t>(length - at, kPiece));
    if (!readAt(offset + at, buffer, piece)) return std::nullopt;
    Crc32Update(buffer, piece, state);
  }
  return ~state;
}

}  // namespace

std::vector<std::optional<uint32_t>> ComputeZipStoredCrcs(const std::vector<ZipEntry>& entries,
                                                          const std::vector<uint8_t>& wanted,
                                                          uint64_t directoryOffset,
                                                          const ZipReadAt& readAt) {
  std::vector<std::optional<uint32_t>> crcs(entries.size());
  // Runs of neighbouring wanted entries.
  std::vector<std::pair<size_t, size_t>> runs;
  uint64_t total = 0;
  uint64_t inRun = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    if (wanted[k] == 0) continue;
    if (runs.empty() || inRun >= kRunBytes) {
      runs.emplace_back(k, k);
      inRun = 0;
    }
    runs.back().second = k + 1;
    inRun += entries[k].compressedSize;
    total += entries[k].compressedSize;
  }
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  // One thread per 16 MiB of data, capped by kMostThreads, the hardware and the number of runs.
  // The upper bound is at least 1, as clamp needs. For 100 MiB, 8 cores and 30 runs: 6 is cut to
  // 4. With nothing wanted, one thread finds no runs.
  const auto threads = static_cast<unsigned>(std::clamp<uint64_t>(
      total / kBytesPerThread, 1, std::min<uint64_t>({kMostThreads, hardware, runs.size() + 1})));
  // Made here, where running out of memory can still be reported.
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  for (unsigned t = 0; t < threads; ++t) buffers.emplace_back(new uint8_t[kPiece]);

  // Each increment hands out a distinct run. A thread stops once the index passes runs.size().
  // Each crcs[k] is therefore written by one thread only.
  std::atomic<size_t> next{0};
  const auto work = [&](uint8_t* buffer) {
    for (size_t run = next++; run < runs.size(); run = next++) {
      for (size_t k = runs[run].first; k < runs[run].second; ++k) {
        if (wanted[k] != 0) crcs[k] = SumEntry(entries[k], directoryOffset, readAt, buffer);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work, buffers[t].get());
    } catch (const std::system_error&) {
      // Buffers of threads that never started stay unused; the remaining threads keep taking runs
      // until none are left.
      break;  // fewer threads: this one does the rest
    }
  }
  work(buffers[0].get());
  // The helpers use locals by reference, so all must finish before crcs is returned.
  for (std::thread& helper : helpers) helper.join();
  return crcs;
}

}  // namespace Kel
