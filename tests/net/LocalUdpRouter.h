// LocalUdpRouter.h: starts tools/servers/udp_router.py for one test on
// 127.0.0.1 and a port of the system's choosing, changes its answers, and
// reads the requests it decoded.
//
//   Kel::Test::LocalUdpRouter router({"--version", "1.2.3.4"});
//   router.Command("mode silent");
//   router.WaitForRequests(5) ... router.Requests()[0].valid
//
// The responder runs as a TestServerProcess.
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/TestServerProcess.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

class LocalUdpRouter {
 public:
  struct Request {
    int n = 0;
    uint16_t fromPort = 0;
    size_t length = 0;
    bool valid = false;
    std::vector<uint32_t> words;  // bytes 0-11 as read by the responder
    std::string magic;            // hex
    int flag = -1;
    std::string tag;
  };

  explicit LocalUdpRouter(const std::vector<std::string>& flags = {})
      : logPath_(dir_.Path() / "requests.jsonl"), process_(Args(logPath_, flags)) {
    port_ = process_.ReadPort();
  }

  LocalUdpRouter(const LocalUdpRouter&) = delete;
  LocalUdpRouter& operator=(const LocalUdpRouter&) = delete;

  uint16_t Port() const { return port_; }

  // "mode MODE", "version A.B.C.D" or "maintenance N"; holds once this returns.
  void Command(const std::string& line) {
    ASSERT_TRUE(process_.WriteLine(line)) << "cannot command the router";
    EXPECT_EQ(process_.ReadLine(), "OK") << line;
  }

  // Every request received so far, oldest first.
  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    for (const auto& entry : Entries()) {
      if (entry.count("late") != 0) continue;
      Request r;
      r.n = entry.get<int>("n");
      auto from = entry.get_child("from").begin();
      ++from;
      r.fromPort = static_cast<uint16_t>(std::stoi(from->second.data()));
      r.length = entry.get<size_t>("length");
      r.valid = entry.get<bool>("valid");
      if (auto words = entry.get_child_optional("words")) {
        for (const auto& w : *words) r.words.push_back(static_cast<uint32_t>(std::stoul(w.second.data())));
      }
      r.magic = entry.get<std::string>("magic", "");
      r.flag = entry.get<int>("flag", -1);
      r.tag = entry.get<std::string>("tag", "");
      requests.push_back(std::move(r));
    }
    return requests;
  }

  // Delayed answers sent so far.
  size_t LateAnswers() const {
    size_t count = 0;
    for (const auto& entry : Entries()) count += entry.count("late");
    return count;
  }

  // Waits (at most 10 s) until `count` requests have arrived; false otherwise.
  bool WaitForRequests(size_t count) const {
    return WaitFor([&] { return Requests().size() >= count; });
  }
  bool WaitForLateAnswers(size_t count) const {
    return WaitFor([&] { return LateAnswers() >= count; });
  }

  template <class Predicate>
  static bool WaitFor(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::vector<boost::property_tree::ptree> Entries() const {
    std::vector<boost::property_tree::ptree> entries;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      boost::property_tree::ptree entry;
      std::istringstream text(line);
      try {
        boost::property_tree::read_json(text, entry);
      } catch (const boost::property_tree::json_parser_error&) {
        break;  // a line still being written
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  static std::vector<std::string> Args(const std::filesystem::path& log, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"python3", TestServerProcess::Script("udp_router.py"), "--log", log.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  }

  TempDir dir_;
  std::filesystem::path logPath_;
  TestServerProcess process_;
  uint16_t port_ = 0;
};

}  // namespace Kel::Test
