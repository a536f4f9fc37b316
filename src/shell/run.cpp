#include "src/shell/run.h"

#include "platform/base/result.h"

namespace lumvane {

void run() { base::fatal("Lumvane native runtime could not start: not built yet"); }

}  // namespace lumvane
