#pragma once

namespace lumvane {

// Builds and runs the application; never returns.
[[noreturn]] void run();

}  // namespace lumvane
