// FuzzSupport.cpp: the scratch folder and small file helpers of the targets.
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>

namespace Kel::Fuzz {

namespace fs = std::filesystem;

namespace {

// Removes its folder when the process ends normally.
struct Scratch {
  // The process id in the name keeps parallel fuzzing processes out of each other's folders.
  Scratch() : path((fs::temp_directory_path() / ("kel_fuzz_" + std::to_string(::getpid()))).string()) {
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    // The error-code form keeps the destructor from throwing during exit.
    fs::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

const std::string& ScratchDir() {
  // Created on the first call and destroyed at normal exit, which removes the folder.
  static const Scratch scratch;
  return scratch.path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Flushing surfaces a failed open or write, which would otherwise go unnoticed.
  if (!out.flush()) Fail("cannot write " + path);
}

void EmptyDir(const std::string& dir) {
  std::error_code ignored;
  // Errors are ignored, so a folder that does not exist yet is not a failure.
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz oracle failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace Kel::Fuzz
