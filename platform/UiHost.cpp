/*
 * Keeps the process-wide UI host in an atomic pointer and routes posts and message boxes through
 * it. The release store pairs with the acquire load, so a thread that sees the pointer also sees
 * the host's set-up. Without a host, posts are dropped and message boxes use the system fallback.
 */
#include "platform/UiHost.h"

#include <atomic>
#include <utility>

#include "platform/MessageBox.h"

namespace Kel::Ui {
namespace {

std::atomic<IUiHost*> g_host{nullptr};

}  // namespace

IUiHost* GetUiHost() { return g_host.load(std::memory_order_acquire); }

void SetUiHost(IUiHost* host) { g_host.store(host, std::memory_order_release); }

bool PostMessage(WindowId id, Message message) {
  IUiHost* host = GetUiHost();
  return host != nullptr && host->Post(id, std::move(message));
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  if (IUiHost* host = GetUiHost()) return host->MessageBox(text, caption, flags);
  return Kel::Sys::ShowMessageBox(text, caption, flags);
}

}  // namespace Kel::Ui
