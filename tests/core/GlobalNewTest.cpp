// GlobalNewTest.cpp: the global operator new and delete go through the
// small-block allocator in builds without sanitizers, and every program of
// the build carries them; sanitizer builds keep the sanitizer's operators.
//
// The witness is the allocator's last-in-first-out reuse: a block that
// `delete` gave back is the next one SmallAlloc hands out for that size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/SmallAlloc.h"
#include "tests/support/TestSupport.h"

namespace {

#if defined(KEL_SYSTEM_ALLOCATOR)
constexpr bool kRouted = false;
#else
constexpr bool kRouted = true;
#endif

struct Form {
  const char* name;
  std::function<void*()> allocate;
  std::function<void(void*)> release;
  // The request SmallAlloc sees for the block.
  size_t blockSize;
};

constexpr size_t kSize = 100;

std::vector<Form> Forms() {
  const auto a16 = std::align_val_t{16};
  const auto a64 = std::align_val_t{64};
  return {
      {"new", [] { return ::operator new(kSize); }, [](void* p) { ::operator delete(p); }, kSize},
      {"new[]", [] { return ::operator new[](kSize); }, [](void* p) { ::operator delete[](p); }, kSize},
      {"sized delete", [] { return ::operator new(kSize); },
       [](void* p) { ::operator delete(p, kSize); }, kSize},
      {"sized delete[]", [] { return ::operator new[](kSize); },
       [](void* p) { ::operator delete[](p, kSize); }, kSize},
      {"nothrow", [] { return ::operator new(kSize, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }, kSize},
      {"nothrow[]", [] { return ::operator new[](kSize, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }, kSize},
      {"aligned 16", [=] { return ::operator new(kSize, a16); },
       [=](void* p) { ::operator delete(p, a16); }, kSize},
      {"aligned 64", [=] { return ::operator new(kSize, a64); },
       [=](void* p) { ::operator delete(p, a64); }, kSize + 64},
      {"aligned 64[] sized", [=] { return ::operator new[](kSize, a64); },
       [=](void* p) { ::operator delete[](p, kSize, a64); }, kSize + 64},
      {"aligned 64 nothrow", [=] { return ::operator new(kSize, a64, std::nothrow); },
       [=](void* p) { ::operator delete(p, a64, std::nothrow); }, kSize + 64},
  };
}

TEST(GlobalNewTest, EveryFormGoesThroughTheSmallBlockAllocatorUnlessSanitized) {
  for (const Form& form : Forms()) {
    void* p = form.allocate();
    ASSERT_NE(p, nullptr) << form.name;
    std::memset(p, 0x5a, kSize);
    form.release(p);
    // Nothing allocates between the release and this call.
    void* reused = SmallAlloc(1, form.blockSize);
    const auto block = reinterpret_cast<uintptr_t>(reused);
    const auto user = reinterpret_cast<uintptr_t>(p);
    // The aligned forms hand out a pointer inside the block.
    const bool same = user >= block && user - block < 16 + form.blockSize - kSize;
    SmallFree(1, reused);
    EXPECT_EQ(same, kRouted) << form.name;
  }
}

TEST(GlobalNewTest, ObjectsAndContainersKeepTheirAlignmentAndSizes) {
  struct alignas(64) Wide {
    unsigned char bytes[200];
  };
  for (int round = 0; round < 3; ++round) {
    auto wide = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 64, 0u);
    std::memset(wide->bytes, round, sizeof(wide->bytes));
    auto many = std::make_unique<Wide[]>(5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(many.get()) % 64, 0u);
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back(std::string(static_cast<size_t>(i % 700), 'x'));
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)].size(), static_cast<size_t>(i % 700));
  if (kRouted) {
    // Small and large blocks both carry the allocator's header.
    for (size_t size : {size_t{24}, size_t{496}, size_t{497}, size_t{70000}}) {
      auto* p = new char[size];
      EXPECT_EQ(SmallAllocRequestedSize(p), size);
      delete[] p;
    }
  }
}

// The linker takes a replacement operator only from an object it is given;
// each program must define them itself (or, with a sanitizer, not at all).
TEST(GlobalNewTest, EveryProgramDefinesTheOperatorsUnlessSanitized) {
  namespace fs = std::filesystem;
  const fs::path bin = Kel::Test::BinaryDir();
  const std::vector<fs::path> programs = {
      Kel::Test::LauncherPath(), Kel::Test::HelperPath(), bin / "tools" / "QuorvaneUpdater.exe",
      bin / "tools" / "QuorvaneCrashHandler.exe"};
  for (const fs::path& program : programs) {
    if (!fs::exists(program)) GTEST_SKIP() << program << " is not built";
    Kel::Test::ChildResult r =
        Kel::Test::RunProgram({"nm", "--defined-only", "--extern-only", program.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* symbol : {" T _Znwm\n", " T _ZdlPv\n", " T _ZnamSt11align_val_t\n",
                               " T _ZdlPvmSt11align_val_t\n"}) {
      EXPECT_EQ(r.out.find(symbol) != std::string::npos, kRouted) << program << symbol;
    }
  }
}

}  // namespace
