/*
 * All state lives in one function-local static that every static method shares, so configure must
 * run before sends in a test; it resets the mode, script, refusal and sent record. send records
 * each attempt and then, by mode, reports it at once through notify_task_completion, queues it for
 * the answering thread, or leaves it for the test to pass to answer. synchronous_send instead
 * answers on the caller through the given callback. A refusal other than success makes both sends
 * return it without recording anything.
 */
#pragma once

// A transport back end without sockets for the request pipeline's tests. It
// records every attempt and answers it with the next scripted outcome, either
// at once on the sending thread or later on an answering thread of its own.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/error.h"
#include "http_comm/http_method.h"
#include "http_comm/http_records.h"
#include "http_comm/http_response.h"
#include "http_comm/http_retry_scheduler.h"
#include "http_comm/transfer_deadline.h"

namespace corvelin::test {

// A synchronous send records id 0. operator== compares headers by name and value position by
// position, so the same headers in another order count as different.
struct sent_attempt {
    std::uint64_t id = 0;
    std::string method;
    std::string url;
    std::vector<http_comm::http_header> headers;
    std::string body;

    bool operator==(sent_attempt const& other) const {
        return id == other.id && method == other.method && url == other.url && body == other.body &&
               headers.size() == other.headers.size() &&
               std::equal(headers.begin(), headers.end(), other.headers.begin(), [](auto const& a, auto const& b) {
                   return a.name == b.name && a.value == b.value;
               });
    }
};

// The constructor is not explicit, so a script can return a bare status such as 503. Omitted
// fields are zero or empty.
struct scripted_answer {
    scripted_answer(unsigned int answer_status = 0, int transport_error = 0,
                    std::vector<http_comm::http_header> answer_headers = {}, std::string answer_body = {})
        : status(answer_status), error(transport_error), headers(std::move(answer_headers)),
          body(std::move(answer_body)) {}

    unsigned int status;
    int error;
    std::vector<http_comm::http_header> headers;
    std::string body;
};

enum class answer_mode {
    inline_on_sender,  // notify_task_completion runs inside send
    answering_thread,  // a thread of the back end reports, as a real one does
    never,             // attempts stay unanswered until the test answers them
};

class in_memory_backend {
public:
    // Decides the answer to one attempt; by default every attempt gets 503.
    using script = std::function<scripted_answer(sent_attempt const&)>;

    // Any previous answering thread is stopped first, outside the lock, because joining while
    // holding the mutex would deadlock with answer_loop, which needs it. Queued attempts are left
    // as they are.
    static void configure(answer_mode mode, script answers, error::code refusal = error::success) {
        stop_answering_thread();
        std::lock_guard<std::mutex> lock(state().mutex);
        state().mode = mode;
        state().answers = std::move(answers);
        state().refusal = refusal;
        state().sent.clear();
        if (mode == answer_mode::answering_thread) {
            // stopping must be reset before the thread starts, or the loop would return as soon as
            // its queue empties.
            state().stopping = false;
            state().answerer = std::thread(answer_loop);
        }
    }

    // The flag is set under the lock and the thread then woken. The loop still answers every
    // pending attempt before it returns, since it exits only on an empty queue. With no thread
    // running, joinable is false and only the flag changes.
    static void stop_answering_thread() {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().stopping = true;
        }
        state().wake.notify_all();
        if (state().answerer.joinable()) {
            state().answerer.join();
        }
    }

    // Returns a copy taken under the lock, so tests can inspect it while the answering thread
    // keeps working.
    static std::vector<sent_attempt> sent() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().sent;
    }

    static std::size_t sent_count() {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().sent.size();
    }

    // Reports the outcome of an attempt on the calling thread.
    static void answer(sent_attempt const& attempt, scripted_answer const& outcome) {
        http_comm::notify_task_completion(attempt.id, outcome.status, outcome.error, attempt.url, outcome.headers,
                                          outcome.body);
    }

    // The trailing callback parameter is ignored: the answer is routed through
    // notify_task_completion by request id.
    template <class F>
    static error::code send(std::uint64_t id, http_comm::http_method const& method, std::string const& url,
                            std::vector<http_comm::http_header> const& headers, std::string const& body, F const&) {
        sent_attempt attempt{id, method.name, url, headers, body};
        answer_mode mode;
        script answers;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            // The refusal is checked before recording, so refused attempts never appear in sent().
            if (state().refusal != error::success) {
                return state().refusal;
            }
            state().sent.push_back(attempt);
            mode = state().mode;
            // The script is copied under the lock and called outside it. Because the answer also
            // runs unlocked, a completion that sends again, or a script that reads sent(), does
            // not deadlock.
            answers = state().answers;
            if (mode == answer_mode::answering_thread) {
                state().pending.push_back(attempt);
            }
        }
        if (mode == answer_mode::answering_thread) {
            state().wake.notify_one();
        } else if (mode == answer_mode::inline_on_sender) {
            // In never mode neither branch runs, so the attempt is only recorded and the test
            // answers it later with an entry from sent().
            answer(attempt, answers ? answers(attempt) : scripted_answer{503});
        }
        return error::success;
    }

    template <class F>
    static error::code synchronous_send(http_comm::http_method const& method, std::string const& url,
                                        std::vector<http_comm::http_header> const& headers, std::string const& body,
                                        F const& callback, http_comm::transfer_deadline const* /*deadline*/) {
        // Uses id 0 because no pending request exists for a synchronous send; the deadline is
        // ignored.
        sent_attempt attempt{0, method.name, url, headers, body};
        script answers;
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            if (state().refusal != error::success) {
                return state().refusal;
            }
            state().sent.push_back(attempt);
            answers = state().answers;
        }
        scripted_answer const outcome = answers ? answers(attempt) : scripted_answer{503};
        // With an empty callback the script still runs and the attempt stays recorded, but the
        // outcome is delivered nowhere.
        if (callback) {
            http_comm::construct_response_callback(callback)(outcome.status, outcome.error, url, outcome.headers,
                                                             outcome.body);
        }
        return error::success;
    }

private:
    struct shared_state {
        std::mutex mutex;
        std::condition_variable wake;
        answer_mode mode = answer_mode::never;
        script answers;
        error::code refusal = error::success;
        std::vector<sent_attempt> sent;
        std::deque<sent_attempt> pending;
        bool stopping = false;
        std::thread answerer;
    };

    // Function-local static: one instance per process, shared by every test, created thread-safely
    // on first use.
    static shared_state& state() {
        static shared_state instance;
        return instance;
    }

    static void answer_loop() {
        std::unique_lock<std::mutex> lock(state().mutex);
        while (true) {
            // The predicate is rechecked under the lock, which guards against spurious wakeups,
            // and wakes the loop for either new work or a stop.
            state().wake.wait(lock, [] { return state().stopping || !state().pending.empty(); });
            if (state().pending.empty()) {
                return;
            }
            sent_attempt attempt = std::move(state().pending.front());
            state().pending.pop_front();
            script answers = state().answers;
            // The lock is released while answering so that a completion which sends again can take
            // the mutex and queue work. It is retaken before the queue is checked once more.
            lock.unlock();
            answer(attempt, answers ? answers(attempt) : scripted_answer{503});
            lock.lock();
        }
    }
};

}  // namespace corvelin::test
