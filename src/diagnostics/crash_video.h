#pragma once

namespace corvelin::crash_video {

// The crash-video recorder over a back end. Its operations forward to the
// back end's.
template <class Impl, class Device, class Texture, class Handle>
class recorder {
public:
    void stop_recording() { impl_.stop_recording(); }
    bool is_ready() const { return impl_.is_ready(); }

private:
    Impl impl_;
};

// This platform records nothing: the recorder is never ready, stopping does
// nothing and every texture it hands out is null.
class null_impl {
public:
    null_impl() = default;
    explicit null_impl(void*) {}

    void initiate(void*) {}
    int update_staging_texture(void*) { return 0; }
    void stop_recording() {}
    bool is_ready() const { return false; }
    void* get_staging_texture() const { return nullptr; }
    void* get_texture_handle() const { return nullptr; }
};

using null_recorder = recorder<null_impl, void*, void*, void*>;

}  // namespace corvelin::crash_video
