#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/error.h"
#include "foundation/thread_pool.h"

namespace corvelin::log_streamer {

// The buffer is bounded so that a game that never gets a playtest cannot
// grow it for its whole run; past either limit the oldest lines go first.
inline constexpr std::size_t max_buffered_lines = 10000;
inline constexpr std::size_t max_buffered_bytes = std::size_t{8} << 20;

inline constexpr std::chrono::milliseconds default_upload_period{5000};

// Collects the host's log lines and uploads them in batches from a thread of
// its own: every upload period (5 seconds unless told otherwise) while lines
// wait, and once more when it stops.
// Uploads happen only while a playtest is known (build, game version,
// session and playtest identifiers set); an empty playtest identifier
// discards the lines and stops the streaming until the next start.
class service {
public:
    explicit service(std::chrono::milliseconds upload_period = default_upload_period);
    ~service();

    service(service const&) = delete;
    service& operator=(service const&) = delete;

    // 64 when already streaming; otherwise waits for the thread of an
    // earlier run (it ends after at most one final upload) and starts anew.
    error::code start();
    // Stops collecting and wakes the thread for its final upload; does not
    // wait for it. Always 0.
    error::code suspend();
    // Stops collecting and waits for the thread's final upload, as the
    // destructor does. Shutdown calls it itself: the last reference, and so
    // the destructor, may end up on the upload thread, which cannot wait for
    // itself.
    void stop_and_wait();
    // Keeps a copy of the line while streaming; ignores it otherwise.
    void collect_log_data(char const* line);
    void delete_collected_log_data();
    // One upload of everything buffered: 0, 65 while the playtest is not
    // known (lines kept), 66 for an empty playtest identifier (lines
    // discarded, streaming stopped).
    error::code send();

    bool is_able_to_send() const;
    bool is_playtest_id_present() const;

private:
    // What the upload thread shares with the service. The thread holds its
    // own reference, so it stays valid even when the service is released on
    // that very thread and cannot join it.
    class stream_state;

    // One idle worker, made and stopped with the service; no task is ever
    // queued on it.
    thread_pool worker_pool_;
    std::shared_ptr<stream_state> state_;
    std::mutex thread_mutex_;
    std::thread upload_thread_;
};

}  // namespace corvelin::log_streamer
