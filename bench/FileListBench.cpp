// Reading a large client file list (20,000 entries): the whole ParseFileList
// beside the well-formedness pass alone, which it runs first. Compare with
// `xmllint --noout --timing` on the same text for the library's own cost.
#include <benchmark/benchmark.h>

#include <string>

#include "config/XMLParser.h"
#include "update/FileList.h"

namespace {

std::string MakeFileList(int entries) {
  std::string xml = "<?xml version=\"1.0\"?>\n<files version=\"2.0.15.301\" client_crc=\"1a2b3c4d\" client_crc64=\"0\">\n";
  const std::string hex = "0123456789abcdef0123456789abcdef01234567";
  for (int i = 0; i < entries; ++i) {
    xml += "  <file path=\"data\\folder" + std::to_string(i % 97) + "\\file" + std::to_string(i) + ".pak\" sha1=\"" +
           hex + "\" sha1_zip=\"" + hex + "\" size=\"" + std::to_string(1000 + i) + "\" size_zip=\"" +
           std::to_string(500 + i) + "\"/>\n";
  }
  return xml + "</files>\n";
}

void BM_ParseFileList(benchmark::State& state) {
  const std::string xml = MakeFileList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FileList list = ParseFileList(xml);
    benchmark::DoNotOptimize(list.entries.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseFileList)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FileListWellFormednessOnly(benchmark::State& state) {
  const std::string xml = MakeFileList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Kel::XMLParser parser(xml);
    benchmark::DoNotOptimize(parser.IsValid());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_FileListWellFormednessOnly)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
