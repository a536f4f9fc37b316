/*
 * Admits one hand-off per user action; drops and counts others.
 */
#include "platform/webview/hand_off_gate.h"

namespace webview {

bool HandOffGate::admit() {
  // Atomic exchange: of racing callers, only one sees false.
  if (!spent_.exchange(true)) return true;
  line_.event(kDroppedLine);
  return false;
}

}  // namespace webview
