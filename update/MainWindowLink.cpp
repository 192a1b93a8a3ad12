/*
 * Keeps the process-wide link in an atomic pointer, so posters on any thread read it without a
 * lock; a null link drops each post.
 */
#include "update/MainWindowLink.h"

#include <atomic>

namespace Kel {
namespace {

std::atomic<MainWindowLink*> g_link{nullptr};

}  // namespace

MainWindowLink::~MainWindowLink() = default;

void SetMainWindowLink(MainWindowLink* link) { g_link.store(link); }

void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (MainWindowLink* link = g_link.load()) link->Post(message, wParam, lParam);
}

}  // namespace Kel
