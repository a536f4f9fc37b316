// The front end and the window icon, compiled in at build time by the embed
// tool (tools/embed/embed.cpp); the data lives in generated sources.
#pragma once

#include <cstdint>
#include <span>

#include "platform/webview/serve.h"

namespace embedded {

// The launcher folder: Brotli streams, script hashes and both perfect-hash
// maps, all static.
webview::AssetTable asset_table();

// The default window icon: kWindowIconSide² pixels of 8-bit RGBA, rows top
// to bottom.
inline constexpr uint32_t kWindowIconSide = 32;
std::span<const uint8_t> window_icon_rgba();

}  // namespace embedded
