// HttpSessionPool.cpp: lending and taking back kept-open sessions.
#include "net/HttpSessionPool.h"

#include <utility>

HttpSessionPool::Lease::~Lease() {
  if (reusable_ && pool_ != nullptr) pool_->Give(std::move(session_));
}

HttpSessionPool::Lease HttpSessionPool::Take() {
  std::unique_ptr<HttpSession> session;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!idle_.empty()) {
      session = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!session) session = std::make_unique<HttpSession>();
  return Lease(this, std::move(session));
}

void HttpSessionPool::Clear() {
  std::vector<std::unique_ptr<HttpSession>> closing;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closing.swap(idle_);
  }
  // Closed outside the lock: closing a connection may take a while.
}

void HttpSessionPool::Give(std::unique_ptr<HttpSession> session) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(session));
}
