// Client zip extraction: a downloaded zip unpacked into a folder. Besides
// memory faults, nothing may be written outside the target folder.
#include <filesystem>
#include <string>

#include "core/Exception.h"
#include "fuzz/FuzzSupport.h"
#include "packages/ZipExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  // The target sits three levels down, so that "../" names have somewhere to land.
  const std::string root = Kel::Fuzz::ScratchDir() + "/extract";
  const std::string target = root + "/a/b/out";
  Kel::Fuzz::EmptyDir(root);
  fs::create_directories(target);
  const std::string zipPath = root + "/input.zip";
  Kel::Fuzz::WriteFile(zipPath, data, size);
  try {
    ZipExtractor extractor(zipPath);
    extractor.GetEntryCount();
    extractor.ExtractAll(target, 1u << 20);
  } catch (const Kel::Exception&) {
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string p = entry.path().string();
    if (p == zipPath || p == root + "/a" || p == root + "/a/b") continue;
    if (p.compare(0, target.size(), target) != 0) Kel::Fuzz::Fail("written outside the target: " + p);
  }
  return 0;
}
