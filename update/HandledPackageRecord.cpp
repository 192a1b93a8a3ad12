// HandledPackageRecord.cpp: the process-wide set behind its lock.
#include "update/HandledPackageRecord.h"

#include <mutex>

namespace Kel::HandledPackageRecord {
namespace {

struct Record {
  std::mutex lock;
  std::set<uint16_t> ids;  // guarded by lock
};

Record& R() {
  static Record* record = new Record;  // lives until the process ends
  return *record;
}

}  // namespace

void Add(uint16_t packageId) {
  std::lock_guard<std::mutex> guard(R().lock);
  R().ids.insert(packageId);
}

bool Contains(uint16_t packageId) {
  std::lock_guard<std::mutex> guard(R().lock);
  return R().ids.count(packageId) != 0;
}

void Clear() {
  std::lock_guard<std::mutex> guard(R().lock);
  R().ids.clear();
}

std::set<uint16_t> Get() {
  std::lock_guard<std::mutex> guard(R().lock);
  return R().ids;
}

}  // namespace Kel::HandledPackageRecord
