// Reading a download-server list: parse, select the servers, read their
// attributes. Compare with `xmllint --noout --timing` on the same text (same
// library), so the difference is the reader's own cost.
#include <benchmark/benchmark.h>

#include <string>

#include "config/XMLParser.h"

namespace {

// Builds a list with one downloadServer element per server, each with host, port and a weight
// cycling 0 to 6, and element text holding an &amp; entity that the reader has to decode; for
// servers = 2 there are two such lines between the root tags.
std::string MakeServerList(int servers) {
  std::string xml = "<?xml version=\"1.0\"?>\n<downloadServers>\n";
  for (int i = 0; i < servers; ++i) {
    xml += "  <downloadServer host=\"mirror" + std::to_string(i) +
           ".example\" port=\"80\" weight=\"" + std::to_string(i % 7) + "\">mirror &amp; " +
           std::to_string(i) + "</downloadServer>\n";
  }
  return xml + "</downloadServers>\n";
}

// Times the whole read: parse, select every downloadServer, then fetch each server's host
// attribute and its own text.
void BM_ParseAndReadServers(benchmark::State& state) {
  const std::string xml = MakeServerList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Kel::XMLParser parser(xml);
    Kel::XPathResult servers = parser.GetRoot().Select("//downloadServer");
    size_t total = 0;
    for (int i = 0; i < servers.GetCount(); ++i) {
      const Kel::XMLNode server = servers.GetNode(static_cast<uint32_t>(i));
      // The @host path is selected relative to the server node, and its first match is read.
      total += server.Select("@host").GetNode(0).GetText().size();
      total += server.GetText().size();
    }
    // Summing the string lengths into total keeps the reads from being optimized away.
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseAndReadServers)->Arg(8)->Arg(256);

// Parses only, so the difference from BM_ParseAndReadServers for the same argument is the cost of
// selecting and reading.
void BM_ParseOnly(benchmark::State& state) {
  const std::string xml = MakeServerList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Kel::XMLParser parser(xml);
    benchmark::DoNotOptimize(parser.IsValid());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(xml.size()));
}
// Arguments give 8 and 256 servers.
BENCHMARK(BM_ParseOnly)->Arg(8)->Arg(256);

}  // namespace
