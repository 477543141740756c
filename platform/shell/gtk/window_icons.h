// The program's icon for its windows, as PNG images from 16 to 128 pixels, drawn at build time.
#pragma once

#include <span>
#include <vector>

namespace corvelle::shell {

std::vector<std::span<const unsigned char>> windowIconImages();

}  // namespace corvelle::shell
