#pragma once

#include <cstdint>
#include <string>

namespace corvelin {

// The graphics API the engine renders with; any other value names none.
enum class graphics_api : std::uint8_t {
    directx11 = 0,
    directx12 = 1,
    opengles2 = 2,
    opengles3 = 3,
    vulkan = 4,
};

namespace graphic_utils {

// "DirectX11", "DirectX12", "OpenGLES 2", "OpenGLES 3", "Vulkan" or "Unknown".
std::string get_graph_api_str(graphics_api api);

}  // namespace graphic_utils

}  // namespace corvelin
