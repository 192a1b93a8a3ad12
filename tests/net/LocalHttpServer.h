// LocalHttpServer.h: starts tools/servers/http_server.py for one test, on
// 127.0.0.1 and a port of the system's choosing, and reads its request log.
//
//   Kel::Test::LocalHttpServer server(folder, {"--fault", "/slow/*=drip:100:20"});
//   KelURI url(server.Url("/file.bin"), true);
//   ... server.Requests().back().Header("User-Agent") ...
//
// The server ends when this object closes the server's standard input; a
// server still running 5 s later is killed (by its own process id).
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/net/TestServerProcess.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

class LocalHttpServer {
 public:
  struct Request {
    int n = 0;
    int conn = 0;  // equal values: one kept-alive connection
    std::string method;
    std::string path;  // the raw request target
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (ASCII case ignored), "" if none.
    std::string Header(const std::string& name) const {
      for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name)) return value;
      }
      return {};
    }
    bool HasHeader(const std::string& name) const {
      for (const auto& header : headers) {
        if (EqualsNoCase(header.first, name)) return true;
      }
      return false;
    }
  };

  explicit LocalHttpServer(const std::filesystem::path& root, const std::vector<std::string>& flags = {}) {
    // Loopback traffic must never be diverted to a proxy from the environment.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    logPath_ = dir_.Path() / "requests.jsonl";
    std::vector<std::string> args = {"python3", TestServerProcess::Script("http_server.py"), root.string(),
                                     "--log", logPath_.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    process_ = std::make_unique<TestServerProcess>(std::move(args));
    port_ = process_->ReadPort();
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" + pathAndQuery.
  std::string Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }
  const std::filesystem::path& LogPath() const { return logPath_; }

  // Every request logged so far, oldest first.
  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      boost::property_tree::ptree entry;
      std::istringstream text(line);
      boost::property_tree::read_json(text, entry);
      Request r;
      r.n = entry.get<int>("n");
      r.conn = entry.get<int>("conn");
      r.method = entry.get<std::string>("method");
      r.path = entry.get<std::string>("path");
      for (const auto& header : entry.get_child("headers")) {
        auto it = header.second.begin();
        std::string name = it->second.data();
        ++it;
        r.headers.emplace_back(std::move(name), it->second.data());
      }
      const std::string hex = entry.get<std::string>("body_hex");
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        r.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      requests.push_back(std::move(r));
    }
    return requests;
  }

 private:
  static bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }

  TempDir dir_;
  std::filesystem::path logPath_;
  std::unique_ptr<TestServerProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace Kel::Test
