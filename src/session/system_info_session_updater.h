#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/hana/adapt_struct.hpp>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "http_comm/optional_field.h"

namespace corvelin {

// The hardware and operating-system description attached to a session. The
// names are left out while the SDK is disabled.
struct hardware_info_payload {
    optional_field<std::string> computer_name;
    optional_field<std::string> user_name;
    std::string system_architecture;
    std::string operating_system;
    std::string operating_version;
    std::string cpu;
    std::uint64_t memory = 0;  // KiB
};

}  // namespace corvelin

BOOST_HANA_ADAPT_STRUCT(corvelin::hardware_info_payload, computer_name, user_name, system_architecture,
                        operating_system, operating_version, cpu, memory);

namespace corvelin {

// PUT of the hardware description onto the session resource.
class update_session_hardware_info
    : public http_comm::topic<http_comm::http_request<hardware_info_payload, std::string>,
                              http_comm::http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "update session info with system info";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& game_version_id,
                  std::string const& token, std::string const& session_id, hardware_info_payload const& body,
                  std::function<void(http_comm::http_response<void> const&)> callback);
};

// Attaches the hardware description once per process: to every session
// created before the later of two events, the first session's creation and
// the end of the device-information gathering. Sessions arrive on the host's
// thread, the end of gathering on the gatherer's thread. The backend
// settings are read when the updates go out: a host may start a session
// before it has set them, or switch backends later.
class system_info_session_updater {
public:
    system_info_session_updater() = default;
    system_info_session_updater(system_info_session_updater const&) = delete;
    system_info_session_updater& operator=(system_info_session_updater const&) = delete;

    void on_session_created(std::string const& session_id);
    void on_hardware_info_loaded();
    bool is_info_sent() const;
    // Nothing will be attached any more.
    void mark_info_sent();

private:
    struct due_updates {
        std::vector<std::string> session_ids;
        std::shared_ptr<hardware_info_payload const> hardware_info;
    };

    // With `mutex` held: what is due now, after which the updater counts as
    // sent. The requests themselves go out after the lock is let go, since
    // sending logs and the host's log callback may call back in.
    due_updates take_due_updates();
    void update_session(due_updates const& due) const;

    std::atomic<std::uint32_t> state{0};  // 1 once sent; never goes back
    mutable std::mutex mutex;
    std::shared_ptr<hardware_info_payload const> hardware_info;
    std::unordered_set<std::string> session_ids;
};

// The one updater of the process, made on first use. It lives until the
// process ends.
system_info_session_updater& get_system_info_session_updater();

}  // namespace corvelin
