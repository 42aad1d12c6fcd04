#pragma once

namespace corvelin::http_comm {

// The method of a request. It only points at its name, so copies are cheap
// and the name must be a text that lives as long as the library (a literal).
struct http_method {
    char const* name = "GET";
};

}  // namespace corvelin::http_comm
