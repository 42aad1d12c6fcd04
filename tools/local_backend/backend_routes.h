#pragma once

#include <httplib.h>

namespace local_backend {

// Answers the backend's REST endpoints the way the service does: the same
// paths and methods, the same success statuses, plausible JSON bodies and a
// trace identifier on every answer. Requests without a bearer token get 401;
// an update of a session or a match that it never made gets 404.
void install_routes(httplib::Server& server);

// Prints one line per answered request: method, path, status and body (its
// start only). The request headers are never printed, and the credentials
// of the "Authorization" header are masked wherever else they appear, so the
// API key stays private.
void install_request_printer(httplib::Server& server);

}  // namespace local_backend
