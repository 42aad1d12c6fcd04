#include "diagnostics/log_streamer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "diagnostics/log_streaming.h"
#include "foundation/library_thread.h"
#include "foundation/log.h"
#include "foundation/thread_utils.h"
#include "http_comm/curl_http_worker.h"
#include "http_comm/request_sender.h"
#include "http_comm/transfer_deadline.h"

namespace corvelin::log_streamer {

namespace {

// Once the streaming stops (shutdown, unload), the upload under way and the
// final one each get at most this long, whatever the backend does.
constexpr auto final_upload_time = std::chrono::seconds(10);

bool able_to_send() {
    return !build_id::get().empty() && !game_version_id::get().empty() && !session_id::get().empty() &&
           playtest_id::get().has_value();
}

bool playtest_id_present() {
    auto const playtest = playtest_id::get();
    return playtest.has_value() && !playtest->empty();
}

void on_upload_answered(http_comm::http_response<void> const& response) {
    if (response.status == 204) {
        log::global_log.log(log::info, "log stream successfully sent");
    } else {
        log::global_log.log(log::info, "failed to send log stream, http status: {}", response.status);
    }
}

}  // namespace

class service::stream_state {
public:
    explicit stream_state(std::chrono::milliseconds upload_period) : upload_period_(upload_period) {}

    std::atomic<bool> running{false};

    // Clearing under the wait mutex means the thread cannot miss it between
    // testing the flag and starting to wait.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(wait_mutex_);
            running.store(false);
        }
        upload_deadline_.bring_forward_to(final_upload_time);
        wake_up_.notify_all();
    }

    void collect(char const* line) {
        if (line == nullptr || !running.load()) {
            return;
        }
        std::string copy(line);
        bool drops_begin = false;
        {
            std::lock_guard<std::mutex> lock(buffer_mutex_);
            drops_begin = make_room_for(copy.size());
            if (copy.size() <= max_buffered_bytes) {
                buffered_bytes_ += copy.size();
                buffer_.push_back(std::move(copy));
            }
        }
        // Logged after the lock is gone: the host's log callback may well
        // hand this very line back to the streamer.
        if (drops_begin) {
            log::global_log.log(log::warning,
                                "log stream buffer full: dropping the oldest lines (at most {} lines or {} bytes "
                                "are kept until they can be uploaded)",
                                max_buffered_lines, max_buffered_bytes);
        }
    }

    bool has_lines() {
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        return !buffer_.empty();
    }

    std::vector<std::string> take_lines() {
        std::deque<std::string> taken;
        {
            std::lock_guard<std::mutex> lock(buffer_mutex_);
            taken.swap(buffer_);
            buffered_bytes_ = 0;
            dropping_ = false;
        }
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    void discard_lines() {
        std::deque<std::string> discarded;
        std::lock_guard<std::mutex> lock(buffer_mutex_);
        discarded.swap(buffer_);
        buffered_bytes_ = 0;
        dropping_ = false;
    }

    error::code send() {
        if (!able_to_send()) {
            return error::log_streamer_cannot_send;
        }
        if (!playtest_id_present()) {
            stop();
            discard_lines();
            return error::log_streamer_no_playtest_id;
        }
        types::log_stream_payload payload{build_id::get(), game_version_id::get(), session_id::get(), take_lines()};
        using sender = http_comm::request_sender<http_comm_impl::curl, decltype(&http_comm::log_streaming::assemble)>;
        // Lifted before the flag is read, so a stop in between still cuts
        // this upload short.
        upload_deadline_.lift();
        if (!running.load()) {
            upload_deadline_.bring_forward_to(final_upload_time);
        }
        sender::synchronous_send_within(&upload_deadline_, base_url::get(), namespace_::get(), api_key::get(), payload,
                                        [this](http_comm::http_response<void> const& response) {
                                            last_upload_unanswered_.store(response.status == 0);
                                            on_upload_answered(response);
                                        });
        return error::success;
    }

    // The thread's entry: nothing may leave it, the game would end.
    void run() noexcept {
        library_thread const entry;
        try {
            upload_loop();
        } catch (std::exception const& e) {
            log::global_log.log(log::error, "log stream upload thread stopped: {}", e.what());
        } catch (...) {
            log::global_log.log(log::error, "log stream upload thread stopped by an unknown exception");
        }
    }

private:
    // Uploads every period while lines wait, then once more after the stop.
    void upload_loop() {
        for (;;) {
            bool stopped = false;
            {
                std::unique_lock<std::mutex> lock(wait_mutex_);
                stopped = wake_up_.wait_until(lock, std::chrono::steady_clock::now() + upload_period_,
                                              [this] { return !running.load(); });
            }
            if (has_lines()) {
                send_guarded();
            }
            if (stopped) {
                return;
            }
            // The stop came while that upload was waiting on a backend that
            // never answered: a final upload would only wait as long again,
            // doubling the time shutdown holds the game.
            if (!running.load() && last_upload_unanswered_.load()) {
                log::global_log.log(log::warning, "final log stream upload skipped: the backend did not answer");
                return;
            }
        }
    }

    // Returns true when this call starts a run of drops; a run ends when the
    // buffer is emptied.
    bool make_room_for(std::size_t line_size) {
        bool dropped = false;
        if (line_size > max_buffered_bytes) {
            dropped = true;  // larger than the whole budget: the line itself cannot be kept
        } else {
            while (!buffer_.empty() &&
                   (buffer_.size() >= max_buffered_lines || buffered_bytes_ + line_size > max_buffered_bytes)) {
                buffered_bytes_ -= buffer_.front().size();
                buffer_.pop_front();
                dropped = true;
            }
        }
        bool const run_begins = dropped && !dropping_;
        dropping_ = dropping_ || dropped;
        return run_begins;
    }

    void send_guarded() noexcept {
        try {
            send();
        } catch (std::exception const& e) {
            log::global_log.log(log::error, "log stream upload failed: {}", e.what());
        } catch (...) {
            log::global_log.log(log::error, "log stream upload failed with an unknown exception");
        }
    }

    std::chrono::milliseconds const upload_period_;
    std::condition_variable wake_up_;
    std::mutex wait_mutex_;
    std::mutex buffer_mutex_;
    std::deque<std::string> buffer_;
    std::size_t buffered_bytes_ = 0;
    bool dropping_ = false;
    std::atomic<bool> last_upload_unanswered_{false};
    http_comm::transfer_deadline upload_deadline_;
};

service::service(std::chrono::milliseconds upload_period)
    : worker_pool_(1, {}, {}), state_(std::make_shared<stream_state>(upload_period)) {}

service::~service() { stop_and_wait(); }

void service::stop_and_wait() {
    // The stop and the join under one hold of the thread mutex: a start
    // slipping in between would set the flag again after the stop, and the
    // join would then wait for a thread that nothing stops any more.
    std::lock_guard<std::mutex> lock(thread_mutex_);
    state_->stop();
    join_unless_current(upload_thread_);
}

error::code service::start() {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (state_->running.load()) {
        return error::log_streamer_already_running;
    }
    // Assigning over a joinable thread would end the process.
    join_unless_current(upload_thread_);
    state_->running.store(true);
    try {
        upload_thread_ = std::thread([state = state_] { state->run(); });
    } catch (...) {
        state_->running.store(false);
        throw;
    }
    return error::success;
}

error::code service::suspend() {
    state_->stop();
    return error::success;
}

void service::collect_log_data(char const* line) { state_->collect(line); }

void service::delete_collected_log_data() { state_->discard_lines(); }

error::code service::send() { return state_->send(); }

bool service::is_able_to_send() const { return able_to_send(); }

bool service::is_playtest_id_present() const { return playtest_id_present(); }

}  // namespace corvelin::log_streamer
