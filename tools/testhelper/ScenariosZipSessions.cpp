// ScenariosZipSessions.cpp: write sessions on one package, run in processes
// of their own so that a test can kill them at any moment or run two at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/FileDesc.h"
#include "packages/Zip.h"
#include "tools/testhelper/Scenario.h"

namespace {

// The same bytes as content(n, seed) of the tests' Python prelude.
std::string Content(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 31 + size_t{seed} * 7 + (i >> 3)) % 256);
  return out;
}

// Stores content(size, seed) under `name`, encoded as data-format `id` (0 or 8).
void Put(Kel::Zip& zip, const std::string& name, size_t size, uint32_t seed, uint16_t id) {
  const std::string plain = Content(size, seed);
  const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
  FileDesc desc;
  desc.crc32 = Crc32(bytes, plain.size());
  desc.size = static_cast<uint32_t>(plain.size());
  const auto stored = Kel::ConvertDataFormat(bytes, desc.size, 0, id, desc.crc32);
  desc.storedCrc32 = Crc32(*stored);
  desc.storedSize = stored->GetSize();
  desc.compressed = id == 8 ? 1 : 0;
  zip.AddEntry(name, desc, stored->GetData(), desc.storedSize);
}

// Appends `text` to the journal; with `sync` it is on disk before anything
// else happens.
void Journal(int fd, const std::string& text, bool sync) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) std::_Exit(70);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) std::_Exit(71);
}

}  // namespace

// zip_write_sessions <path> <journal> <seed> <kill session> <kill after µs> <sessions>:
// runs up to <sessions> write sessions on the package, each one opening it
// for writing, storing, replacing and removing a few entries (every third
// session removes some and defragments instead) and committing by release.
// Before a session its plan goes to the journal:
//   begin S / put NAME SIZE SEED ID / rm NAME / defrag
// and after the commit "commit S"; each name is touched at most once per
// session. With a kill session of 0 or more the process kills itself with
// SIGKILL the given microseconds after that session began, wherever it is
// by then.
KEL_SCENARIO(zip_write_sessions) {
  if (args.size() < 6) return 64;
  const std::string path = args[0];
  const auto seed = static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
  const int killSession = std::atoi(args[3].c_str());
  const auto killAfter = std::strtoull(args[4].c_str(), nullptr, 10);
  const int sessions = std::atoi(args[5].c_str());
  const int journal = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (journal < 0) return 65;
  static std::atomic<int> begun{-1};
  if (killSession >= 0) {
    std::thread([killSession, killAfter] {
      while (begun.load() < killSession) std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(killAfter));
      ::kill(::getpid(), SIGKILL);
    }).detach();
  }
  std::mt19937 rng(seed);
  const auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::map<std::string, bool> present;
  for (int s = 0; s < sessions; ++s) {
    std::string plan = "begin " + std::to_string(s) + "\n";
    std::vector<std::string> ops;
    std::map<std::string, bool> touched;
    const bool defrag = s % 3 == 2;
    const uint32_t count = defrag ? 1 + below(3) : 1 + below(8);
    for (uint32_t k = 0; k < count; ++k) {
      const std::string name = "entry" + std::to_string(below(40));
      if (touched[name]) continue;
      touched[name] = true;
      const bool has = present[name];
      if (has && (defrag || below(3) == 0)) {
        ops.push_back("rm " + name);
      } else if (!defrag) {
        const uint32_t size = below(5) == 0 ? below(64) : below(60000);
        const uint32_t contentSeed = seed * 1000 + static_cast<uint32_t>(s) * 10 + k;
        ops.push_back("put " + name + " " + std::to_string(size) + " " +
                      std::to_string(contentSeed) + " " + (below(2) ? "8" : "0"));
      }
    }
    if (defrag) ops.push_back("defrag");
    for (const std::string& op : ops) plan += op + "\n";
    Journal(journal, plan, false);
    begun = s;
    {
      Kel::Zip zip(path, Kel::Zip::Write | Kel::Zip::Repair);
      for (const std::string& op : ops) {
        char name[64] = {};
        unsigned size = 0, contentSeed = 0, id = 0;
        if (std::sscanf(op.c_str(), "put %63s %u %u %u", name, &size, &contentSeed, &id) == 4) {
          Put(zip, name, size, contentSeed, static_cast<uint16_t>(id));
          present[name] = true;
        } else if (std::sscanf(op.c_str(), "rm %63s", name) == 1) {
          zip.RemoveEntry(name);
          present[name] = false;
        } else {
          zip.Defragment(nullptr);
        }
      }
    }
    Journal(journal, "commit " + std::to_string(s) + "\n", true);
  }
  return 0;
}

// zip_concurrent_writer <path> <tag> <count> <pause µs> <wait ms> [replace...] [-remove...]:
// opens the package for writing (waiting at most <wait> ms for another
// writer; 0 keeps the usual wait), stores <count> entries "<tag>/<i>" of
// content(100 + 37 * i, seed of the tag), pausing between them, replaces the
// named entries with content(500, seed of the tag) and removes those named
// with a leading '-', then commits. Prints "committed", "file exception
// <code>", "corrupt <defect>" or "exception".
KEL_SCENARIO(zip_concurrent_writer) {
  if (args.size() < 5) return 64;
  const std::string path = args[0];
  const std::string tag = args[1];
  const int count = std::atoi(args[2].c_str());
  const auto pause = std::chrono::microseconds(std::strtoull(args[3].c_str(), nullptr, 10));
  const auto wait = std::strtoull(args[4].c_str(), nullptr, 10);
  if (wait > 0) Kel::Zip::SetWriteWaitForTesting(std::chrono::milliseconds(wait));
  uint32_t tagSeed = 0;
  for (char c : tag) tagSeed = tagSeed * 131 + static_cast<unsigned char>(c);
  tagSeed %= 100000;
  try {
    {
      Kel::Zip zip(path, Kel::Zip::Write | Kel::Zip::Repair);
      for (int i = 0; i < count; ++i) {
        Put(zip, tag + "/" + std::to_string(i), 100 + 37 * static_cast<size_t>(i), tagSeed + i,
            i % 2 ? 8 : 0);
        std::this_thread::sleep_for(pause);
      }
      for (size_t k = 5; k < args.size(); ++k) {
        if (args[k].starts_with("-")) {
          zip.RemoveEntry(args[k].substr(1));
        } else {
          Put(zip, args[k], 500, tagSeed, 8);
        }
        std::this_thread::sleep_for(pause);
      }
    }
    std::printf("committed\n");
  } catch (const Kel::Zip::CorruptException& e) {
    std::printf("corrupt %s\n", Kel::ZipDefectName(e.GetDefect().kind));
  } catch (const Kel::FileException& e) {
    std::printf("file exception %u\n", e.GetErrorCode());
  } catch (const Kel::Exception&) {
    std::printf("exception\n");
  }
  return 0;
}
