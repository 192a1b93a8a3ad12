// HttpSessionPool.h: HTTP sessions kept open between requests and lent to one
// thread at a time, so that a series of downloads from one server goes over
// one kept-alive connection instead of a new one per file.
//
// A lent session comes back to the pool only when its borrower says its last
// request ended cleanly; one that failed or was left mid-body is closed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "net/HttpSession.h"

class HttpSessionPool {
 public:
  // Sessions kept while nobody uses them; more are closed on their return.
  static constexpr size_t kMaxIdle = 8;

  class Lease {
   public:
    Lease(HttpSessionPool* pool, std::unique_ptr<HttpSession> session)
        : pool_(pool), session_(std::move(session)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    HttpSession& Session() { return *session_; }
    // The session's last request ended cleanly: it may serve another.
    void KeepForReuse() { reusable_ = true; }

   private:
    HttpSessionPool* pool_;
    std::unique_ptr<HttpSession> session_;
    bool reusable_ = false;
  };

  HttpSessionPool() = default;
  HttpSessionPool(const HttpSessionPool&) = delete;
  HttpSessionPool& operator=(const HttpSessionPool&) = delete;

  // An idle session (its connection possibly still open), or a new one. The
  // pool must outlive the lease.
  Lease Take();
  // Closes the idle sessions; lent ones come back as usual.
  void Clear();

 private:
  void Give(std::unique_ptr<HttpSession> session);

  std::mutex mutex_;
  std::vector<std::unique_ptr<HttpSession>> idle_;
};
