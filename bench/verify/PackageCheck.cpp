// The package check of the validation worker on one package, in a process
// that loads nothing else, so that verify_compare.sh can time it from
// outside against `cat` of the same file.
//
//   kel_package_check <program data folder> <package>
//     prints "entries <count on disk>", or "failed" with exit code 1
#include <cstdio>
#include <optional>

#include "core/Exception.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  Kel::ZipManager::SetDirectory(argv[1]);
  try {
    // As the worker does it: open with Repair, Write and Check, verify with
    // every flag, commit what changed.
    std::shared_ptr<Kel::Zip> zip =
        Kel::ZipManager::GetZip(argv[2], Kel::Zip::Repair | Kel::Zip::Write | Kel::Zip::Check);
    zip->Verify(Kel::Zip::VerifyRepair | Kel::Zip::VerifyDescs | Kel::Zip::VerifyLocalHeaders);
    zip->Save();
  } catch (const Kel::Exception&) {
    std::printf("failed\n");
    return 1;
  }
  const std::optional<uint16_t> count = Kel::Zip::ReadEntryCountOnDisk(argv[2]);
  std::printf("entries %d\n", count ? int{*count} : -1);
  return 0;
}
