#include <gtest/gtest.h>

#include <cstring>

#include "foundation/compressor.h"
#include "foundation/graphic_utils.h"

namespace corvelin {
namespace {

TEST(GraphicsApi, NamesEveryKnownApiAndUnknownOtherwise) {
    char const* const expected[] = {"DirectX11", "DirectX12", "OpenGLES 2", "OpenGLES 3", "Vulkan"};
    for (int value = 0; value < 256; ++value) {
        std::string const name = graphic_utils::get_graph_api_str(static_cast<graphics_api>(value));
        EXPECT_EQ(name, value < 5 ? expected[value] : "Unknown") << value;
    }
    static_assert(sizeof(graphics_api) == 1);
}

bool halve(void* destination, int& destination_length, void const* source, int source_length) {
    if (destination_length < source_length / 2) {
        return false;
    }
    std::memcpy(destination, source, static_cast<std::size_t>(source_length / 2));
    destination_length = source_length / 2;
    return true;
}

TEST(CompressionHook, UsesTheHostFunctionWhenInstalled) {
    namespace zlib = compressor_impl::unreal_zlib;
    char const source[] = "abcdefgh";
    char destination[8] = {};
    int length = sizeof(destination);

    EXPECT_EQ(zlib::compress(destination, length, source, 8), error::no_compression_function);

    zlib::set_compressor_fn(&halve);
    EXPECT_EQ(zlib::compress(destination, length, source, 8), error::success);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(destination, 4), "abcd");

    length = 1;
    EXPECT_EQ(zlib::compress(destination, length, source, 8), error::compression_failed);

    zlib::set_compressor_fn(nullptr);
    EXPECT_EQ(zlib::compress(destination, length, source, 8), error::no_compression_function);
}

}  // namespace
}  // namespace corvelin
