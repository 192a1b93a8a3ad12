// KelRunnable.h: the one-operation work interface of threads and dispatchers.
#pragma once

#include <functional>

class KelRunnable {
 public:
  KelRunnable() = default;
  KelRunnable(const KelRunnable&) = delete;
  KelRunnable& operator=(const KelRunnable&) = delete;
  virtual ~KelRunnable();

  virtual void Run() = 0;
};

// Runs a function object; an empty one throws std::bad_function_call.
class KelRunnableImpl : public KelRunnable {
 public:
  explicit KelRunnableImpl(std::function<void()> body) : body_(std::move(body)) {}

  void Run() override;

 private:
  std::function<void()> body_;
};
