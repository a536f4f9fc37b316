// The inside of NativeLeave's lock: the outstanding request and the broken
// mark. Kept in a header of its own so tests can inject an internal fault.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "src/lifecycle/leave.h"

namespace lumvane {

struct NativeLeave::Guarded {
  std::mutex mutex;
  std::optional<Pending> pending;
  // Set when an operation left the critical section through an unexpected
  // exception; never cleared, since `pending` may then be half-updated.
  bool broken = false;
  // Runs inside the critical section before the operation's own work. Only
  // tests set it, to make the critical section fail.
  std::function<void()> fault_for_test;
};

}  // namespace lumvane
