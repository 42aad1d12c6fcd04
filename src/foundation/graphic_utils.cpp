/*
 * Maps each graphics API to its display name.
 */
#include "foundation/graphic_utils.h"

namespace corvelin::graphic_utils {

std::string get_graph_api_str(graphics_api api) {
    switch (api) {
        case graphics_api::directx11:
            return "DirectX11";
        case graphics_api::directx12:
            return "DirectX12";
        case graphics_api::opengles2:
            return "OpenGLES 2";
        case graphics_api::opengles3:
            return "OpenGLES 3";
        case graphics_api::vulkan:
            return "Vulkan";
    }
    // Reached by a value outside the enumerators, such as one cast from 5, which no case matches.
    return "Unknown";
}

}  // namespace corvelin::graphic_utils
