// One writer storing 128 MiB as entries of one size into a new package,
// commit included, or the floor: the same bytes in the same sizes written in
// order into one file with a plain write loop. A process of its own per
// timed run, so that zip_write_compare.sh can alternate the two and check
// every file written.
//
//   kel_package_write package|loop <entry bytes> <output> [<stream copy>]
//     prints "seconds <time of the writing alone> cpu <its CPU time>"; the
//     CPU time (user and system, of the one thread) moves less than the wall
//     clock on a machine that others load. With a stream copy, the
//     128 MiB the entries are cut from are also written there, untimed.
//     Entry k is named "territories/t1/generated/planets/p1/<k % 61>/tile_<k>.bin"
//     and holds bytes [k * size, (k + 1) * size) of the stream, with its CRC-32.
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "packages/FileDesc.h"
#include "packages/Zip.h"

namespace {

constexpr size_t kStreamBytes = size_t{128} << 20;

bool WriteAll(int fd, iovec* pieces, int count) {
  size_t left = 0;
  for (int k = 0; k < count; ++k) left += pieces[k].iov_len;
  while (left > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n <= 0) return false;
    auto done = static_cast<size_t>(n);
    left -= done;
    for (int k = 0; k < count; ++k) {
      const size_t step = std::min(pieces[k].iov_len, done);
      pieces[k].iov_base = static_cast<char*>(pieces[k].iov_base) + step;
      pieces[k].iov_len -= step;
      done -= step;
    }
  }
  return true;
}

double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  const std::string mode = argv[1];
  const size_t entrySize = std::strtoul(argv[2], nullptr, 10);
  const std::string out = argv[3];
  if ((mode != "package" && mode != "loop") || entrySize == 0 || kStreamBytes % entrySize != 0) return 64;
  const size_t count = kStreamBytes / entrySize;

  std::string bytes(kStreamBytes, '\0');
  std::mt19937_64 rng(11);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&bytes[i], &v, 8);
  }
  if (argc > 4) {
    FILE* copy = std::fopen(argv[4], "wb");
    if (copy == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), copy) != bytes.size()) return 2;
    std::fclose(copy);
  }
  // What the download's write thread is handed: names and descriptors.
  std::vector<std::string> names;
  std::vector<FileDesc> descs(count);
  for (size_t k = 0; k < count; ++k) {
    names.push_back("territories/t1/generated/planets/p1/" + std::to_string(k % 61) + "/tile_" +
                    std::to_string(k) + ".bin");
    descs[k].size = descs[k].storedSize = static_cast<uint32_t>(entrySize);
    descs[k].crc32 = descs[k].storedCrc32 =
        Crc32(reinterpret_cast<const uint8_t*>(bytes.data() + k * entrySize), entrySize);
  }

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = ThreadCpuSeconds();
  if (mode == "package") {
    try {
      Kel::Zip zip(out, Kel::Zip::Write);
      for (size_t k = 0; k < count; ++k)
        zip.AddEntry(names[k], descs[k], bytes.data() + k * entrySize, descs[k].storedSize);
      zip.Save();
    } catch (const Kel::Exception&) {
      std::printf("failed\n");
      return 1;
    }
  } else {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (size_t k = 0; k < count; ++k) {
      iovec piece{bytes.data() + k * entrySize, entrySize};
      if (!WriteAll(fd, &piece, 1)) return 1;
    }
    if (::close(fd) != 0) return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("seconds %.6f cpu %.6f\n", took.count(), ThreadCpuSeconds() - cpuStart);
  return 0;
}
