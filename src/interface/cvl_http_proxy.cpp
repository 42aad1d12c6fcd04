#include <string>

#include "corvelin/cvl_http.h"
#include "foundation/c_boundary.h"
#include "foundation/crash_secrets.h"
#include "http_comm/http_worker.h"

cvl_error_code cvl_set_http_proxy(char const* proxy) {
    return corvelin::guarded_call("cvl_set_http_proxy", cvl_error_code{corvelin::error::success}, [&] {
        if (proxy == nullptr) {
            return cvl_error_code{corvelin::error::null_argument};
        }
        // Held for the crash path before the first copy of its credentials
        // is made, until they are published.
        corvelin::crash_secrets::being_set const held(corvelin::crash_secrets::host_text::proxy_address, proxy);
        // Without a running back end nothing is stored; the host is not told.
        corvelin::http_comm::set_proxy_address(std::string(proxy));
        return cvl_error_code{corvelin::error::success};
    });
}
