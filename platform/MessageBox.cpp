/*
 * Keeps one process-wide handler behind a mutex and gives each box to a copy of it; with no
 * handler, it prints the box to standard error and answers the default button. DescribeMessageBox
 * is separate from this: it turns a Windows-style type word and a locale id into a look that a
 * handler can draw.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/ThreadLocale.h"

namespace Kel::Sys {
namespace {

// Built on first use, so a box shown during another file's static initialisation still finds the
// mutex and handler constructed.
std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

// The first button of each type is its default.
int DefaultAnswer(uint32_t type) {
  // Only the low four bits choose the buttons; Yes/No answers Yes (6), every other button type OK
  // (1).
  switch (type & 0xF) {
    case kMessageBoxYesNo:
      return kMessageBoxIdYes;
    default:
      return kMessageBoxIdOk;
  }
}

}  // namespace

MessageBoxLook DescribeMessageBox(const std::string& caption, uint32_t type, uint32_t lcid) {
  constexpr int kAbort = 3, kRetry = 4, kIgnore = 5;
  // Button labels as the system's own boxes give them, by primary language.
  struct Labels {
    const char *ok, *cancel, *yes, *no, *retry, *abort, *ignore;
  };
  static const Labels kEnglish{"OK", "Cancel", "&Yes", "&No", "&Retry", "&Abort", "&Ignore"};
  static const Labels kGerman{"OK", "Abbrechen", "&Ja", "&Nein", "&Wiederholen", "&Abbrechen", "&Ignorieren"};
  static const Labels kFrench{"OK", "Annuler", "&Oui", "&Non", "&R\xC3\xA9" "essayer", "&Abandonner", "&Ignorer"};
  static const Labels kSpanish{"Aceptar", "Cancelar", "&S\xC3\xAD", "&No", "&Reintentar", "&Anular", "&Omitir"};
  // The low ten bits of a locale id are its primary language: 0x0407 and 0x0807 both give 0x07 and
  // so German labels.
  const Labels& l = (lcid & 0x3FF) == 0x07 ? kGerman
                    : (lcid & 0x3FF) == 0x0C ? kFrench
                    : (lcid & 0x3FF) == 0x0A ? kSpanish
                                             : kEnglish;
  const MessageBoxButton ok{kMessageBoxIdOk, l.ok}, cancel{kMessageBoxIdCancel, l.cancel};
  const MessageBoxButton yes{kMessageBoxIdYes, l.yes}, no{kMessageBoxIdNo, l.no};
  const MessageBoxButton retry{kRetry, l.retry};
  MessageBoxLook look;
  look.title = caption.empty() ? kMessageBoxDefaultTitle : caption;
  // Bits 4 to 7 choose the icon, and a value outside 0x10 to 0x40 leaves None. Example: type 0x34
  // gives Warning and, below, Yes and No with escapeAnswer 0.
  switch (type & 0xF0) {
    case 0x10: look.icon = MessageBoxIcon::Error; break;
    case 0x20: look.icon = MessageBoxIcon::Question; break;
    case 0x30: look.icon = MessageBoxIcon::Warning; break;
    case 0x40: look.icon = MessageBoxIcon::Information; break;
    default: break;
  }
  // Escape answers as the box's Cancel; a box without one, as its only
  // button; Yes/No and Abort/Retry/Ignore demand a choice.
  switch (type & 0xF) {
    case kMessageBoxOkCancel: look.buttons = {ok, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    case 0x2: look.buttons = {{kAbort, l.abort}, retry, {kIgnore, l.ignore}}; break;
    case 0x3: look.buttons = {yes, no, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    case kMessageBoxYesNo: look.buttons = {yes, no}; break;
    case 0x5: look.buttons = {retry, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    default: look.buttons = {ok}; look.escapeAnswer = kMessageBoxIdOk; break;
  }
  return look;
}

MessageBoxLook DescribeMessageBox(const std::string& caption, uint32_t type) {
  return DescribeMessageBox(caption, type, GetThreadLocale());
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    // Working from a copy lets SetMessageBoxHandler replace the handler while this box is open
    // without destroying the function being run.
    handler = Handler();
  }
  // Called outside the mutex: a box may stay up for minutes.
  if (handler) return handler(text, caption, type);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return DefaultAnswer(type);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  // The new handler goes in and the old one comes back in one locked step; an empty one fails the
  // `if (handler)` test in ShowMessageBox, restoring the standard-error default.
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace Kel::Sys
