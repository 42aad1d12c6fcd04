#pragma once

#include <memory>

#include "foundation/log.h"
#include "foundation/singleton.h"

namespace corvelin {

// Gives a class the means to hand jobs to the process-wide Target queue
// without holding a reference to it.
template <class Target>
class bus_transmitter {
public:
    template <class Job>
    void send(std::shared_ptr<Job> const& job) const {
        std::shared_ptr<Target> const target = singleton<Target>::get();
        if (!target) {
            log::global_log.log(log::error, "Bus transmitter target is missing");
            return;
        }
        target->push(job);
    }
};

}  // namespace corvelin
