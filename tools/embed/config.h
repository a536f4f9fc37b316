// `embed config OUT.cpp CONFIG_DIR [NAME=VALUE...]`: see config.cpp.
#pragma once

#include <string>
#include <vector>

#include "tools/embed/emit.h"

namespace embed {

int embed_config(const std::string& out_path, const std::string& folder,
                 const std::vector<Define>& defines);

}  // namespace embed
