/*
 * Imitates the backend's HTTP service for local runs, with one handler per endpoint and a logger
 * that prints each exchange. A pre-routing hook runs before any route: it puts a trace identifier
 * on every answer and rejects requests that lack a bearer token, so no handler sees an
 * unauthenticated request. One backend_state is created in install_routes and shared through
 * with_state by the handlers that need it. Creating a session or a match records its key there,
 * and the later update or match-session calls look that key up, so a create must come before its
 * follow-up calls or they get 404. The request printer masks the request's credentials and
 * shortens long or profiling bodies before printing one line per request.
 */
#include "backend_routes.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace local_backend {
namespace {

// A client's own trace value is echoed back, so the client can match answers to its requests;
// otherwise the pre-routing hook makes one.
constexpr char const* trace_header = "X-Qv-Traceid";
constexpr char const* json_type = "application/json";
// Log uploads can be megabytes; a printed line shows the start of a body only.
constexpr std::size_t printed_body_limit = 300;

// Returns length random lowercase hex digits, for example 32 digits for a session, match or user
// identifier. The generator is shared and seeded once; the lock serialises calls from concurrent
// server threads.
std::string random_hex(std::size_t length) {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::lock_guard<std::mutex> lock(mutex);
    std::string text(length, '0');
    for (auto& c : text) {
        // 16 is a power of two, so the remainder takes the low four bits of each 64-bit draw, and
        // each digit is equally likely.
        c = digits[generator() % 16];
    }
    return text;
}

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ"; "%FT%T" gives 19 characters, and a millisecond
// remainder of 7 is padded to ".007Z".
std::string now_iso8601_utc() {
    auto const now = std::chrono::system_clock::now();
    auto const seconds = std::chrono::system_clock::to_time_t(now);
    auto const millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%FT%T", &utc);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
    return full;
}

// A request body as a JSON object; anything else reads as an empty object.
rapidjson::Document parse_object(std::string const& body) {
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    // Malformed JSON and valid non-object JSON such as an array both fall back to {}, so the
    // member lookups below return their empty defaults and never fail.
    if (document.HasParseError() || !document.IsObject()) {
        document.SetObject();
    }
    return document;
}

// Returns the empty string when the member is missing or is not a string, so a number in
// "playtest_id" is echoed as "".
std::string string_member(rapidjson::Document const& document, char const* name) {
    auto const member = document.FindMember(name);
    if (member == document.MemberEnd() || !member->value.IsString()) {
        return {};
    }
    // Uses the stored length, so a string with embedded NUL characters is copied whole.
    return {member->value.GetString(), member->value.GetStringLength()};
}

// False unless the member exists and is the JSON value true; a string "true" or the number 1 reads
// as false.
bool bool_member(rapidjson::Document const& document, char const* name) {
    auto const member = document.FindMember(name);
    return member != document.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

using json_writer = rapidjson::Writer<rapidjson::StringBuffer>;

void put(json_writer& writer, char const* key, std::string const& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void put(json_writer& writer, char const* key, unsigned value) {
    writer.Key(key);
    writer.Uint(value);
}

void put(json_writer& writer, char const* key, bool value) {
    writer.Key(key);
    writer.Bool(value);
}

// The body is copied out of the buffer into the response, so the StringBuffer may be a local of
// the caller.
void answer_json(httplib::Response& response, int status, rapidjson::StringBuffer const& json) {
    response.status = status;
    response.set_content(json.GetString(), json.GetSize(), json_type);
}

void answer_no_content(httplib::Response& response) { response.status = 204; }

// Writes {"errorCode":status,"errorMessage":message} with the same status on the answer, for
// example {"errorCode":404,"errorMessage":"session not found"}.
void answer_error(httplib::Response& response, int status, char const* message) {
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    put(writer, "errorCode", static_cast<unsigned>(status));
    put(writer, "errorMessage", std::string(message));
    writer.EndObject();
    answer_json(response, status, json);
}

// The token of a "Bearer <token>" authorization, or the empty text.
std::string bearer_token(httplib::Request const& request) {
    static std::string const prefix = "Bearer ";
    auto const value = request.get_header_value("Authorization");
    // The comparison is case-sensitive and the value must be longer than the prefix, so "Bearer "
    // with nothing after it gives an empty token and the request is answered 401.
    if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0) {
        return value.substr(prefix.size());
    }
    return {};
}

// What the service remembers between requests: the sessions and matches it
// has made. Like the service, the stand-in answers 404 to an update of a
// session or a match that it never made.
class known_resources {
public:
    // Adding a key that is already present leaves the set unchanged.
    void add(std::string key) {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.insert(std::move(key));
    }

    bool contains(std::string const& key) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.count(key) != 0;
    }

private:
    // Mutable so that the const contains() can lock; handlers on different server threads may add
    // and look up at the same time.
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
};

struct backend_state {
    known_resources sessions;  // namespace, game version and session identifier
    known_resources matches;   // namespace and match identifier
};

// The two-argument form ends with a slash, for example ("ns", "m1") gives "ns/m1/"; create_match
// and match_is_known both use it, so their keys agree.
std::string resource_key(std::string const& first, std::string const& second, std::string const& third = {}) {
    // "/" cannot occur inside a path segment, so the joined key is unambiguous.
    return first + "/" + second + "/" + third;
}

// The route's captures are the namespace and the game version; with the new identifier they form
// the key that update_session later rebuilds from its three captures. The key is stored before the
// 201 is written, so a client that receives the answer can update the session at once.
void create_session(backend_state& state, httplib::Request const& request, httplib::Response& response) {
    auto const session_id = random_hex(32);
    state.sessions.add(resource_key(request.matches[1], request.matches[2], session_id));
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    writer.Key("configurations");
    writer.StartObject();
    put(writer, "fps", 5u);
    put(writer, "kps", 10u);
    put(writer, "total_seconds", 10u);
    put(writer, "subtitle", std::string("key_name"));
    put(writer, "enable_microprofile", true);
    put(writer, "enable_crashreporter", true);
    put(writer, "store_dxdiag", true);
    put(writer, "store_crash_video", false);
    put(writer, "enable_cpu_profiling", true);
    // On, so that profiling uploads carry the frame times the game reports.
    put(writer, "enable_gpu_profiling", true);
    put(writer, "enable_memory_profiling", true);
    put(writer, "enable_battery_profiling", false);
    writer.Key("hitch_reporter");
    writer.StartObject();
    put(writer, "enable_hitch_reporter", false);
    put(writer, "hitch_min_fps", 10u);
    put(writer, "hitch_min_duration_ms", 500u);
    writer.EndObject();
    writer.EndObject();
    writer.Key("game_symbols");
    writer.StartArray();
    writer.EndArray();
    writer.Key("game_variables");
    writer.StartArray();
    writer.EndArray();
    put(writer, "pdb_age", 0u);
    put(writer, "pdb_guid", std::string());
    put(writer, "public_module", std::string());
    put(writer, "session_id", session_id);
    // The user identifier is fresh on each call and is not stored, so nothing later checks it.
    put(writer, "user_id", random_hex(32));
    writer.EndObject();
    answer_json(response, 201, json);
}

// The answer is fixed; the request and its namespace capture are ignored.
void hitch_config(httplib::Request const&, httplib::Response& response) {
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    put(writer, "enable_hitch_reporter", true);
    put(writer, "hitch_min_fps", 30u);
    put(writer, "hitch_min_duration_ms", 250u);
    put(writer, "hitch_cooldown_ms", 5000u);
    put(writer, "hitch_startup_grace_ms", 2000u);
    writer.EndObject();
    answer_json(response, 200, json);
}

// Checks only that the session was made; the request body is not read.
void update_session(backend_state const& state, httplib::Request const& request, httplib::Response& response) {
    if (!state.sessions.contains(resource_key(request.matches[1], request.matches[2], request.matches[3]))) {
        answer_error(response, 404, "session not found");
        return;
    }
    answer_no_content(response);
}

// Only the namespace and the new identifier are stored; the body fields are echoed and never
// checked. Fields missing from the body come back as empty strings.
void create_match(backend_state& state, httplib::Request const& request, httplib::Response& response) {
    auto const body = parse_object(request.body);
    auto const now = now_iso8601_utc();
    auto const match_id = random_hex(32);
    state.matches.add(resource_key(request.matches[1], match_id));
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    put(writer, "id", match_id);
    put(writer, "game_id", std::string(request.matches[1]));
    put(writer, "playtest_id", string_member(body, "playtest_id"));
    put(writer, "external_match_id", string_member(body, "external_match_id"));
    put(writer, "external_match_type", string_member(body, "external_match_type"));
    put(writer, "time_start", string_member(body, "time_start"));
    put(writer, "time_end", std::string());
    // One timestamp fills both fields, so a new match always has equal created_at and updated_at.
    put(writer, "created_at", now);
    put(writer, "updated_at", now);
    put(writer, "deleted_at", std::string());
    writer.EndObject();
    answer_json(response, 201, json);
}

// On a miss it writes the 404 answer itself, so its callers only return. The key uses captures 1
// and 2, the namespace and the match identifier.
bool match_is_known(backend_state const& state, httplib::Request const& request, httplib::Response& response) {
    if (state.matches.contains(resource_key(request.matches[1], request.matches[2]))) {
        return true;
    }
    answer_error(response, 404, "match not found");
    return false;
}

void begin_match_session(backend_state const& state, httplib::Request const& request, httplib::Response& response) {
    if (!match_is_known(state, request, response)) {
        return;
    }
    auto const body = parse_object(request.body);
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    put(writer, "match_id", std::string(request.matches[2]));
    put(writer, "session_id", string_member(body, "session_id"));
    put(writer, "time_end", std::string());
    put(writer, "time_start", string_member(body, "time_start"));
    put(writer, "is_server", bool_member(body, "is_server"));
    writer.EndObject();
    answer_json(response, 201, json);
}

// Keeps no state, so a participant can be added to any channel and the answer is always 201.
void create_participant(httplib::Request const& request, httplib::Response& response) {
    auto const body = parse_object(request.body);
    rapidjson::StringBuffer json;
    json_writer writer(json);
    writer.StartObject();
    put(writer, "channel_id", std::string(request.matches[2]));
    put(writer, "session_id", string_member(body, "session_id"));
    put(writer, "user_id", string_member(body, "user_id"));
    put(writer, "created_at", now_iso8601_utc());
    writer.EndObject();
    answer_json(response, 201, json);
}

// The session segment of the path is not checked; any session of a known match can be ended.
void end_match_session(backend_state const& state, httplib::Request const& request, httplib::Response& response) {
    if (match_is_known(state, request, response)) {
        answer_no_content(response);
    }
}

void no_content(httplib::Request const&, httplib::Response& response) { answer_no_content(response); }

// Shows at most 300 bytes: a newline becomes "\n", other control bytes and DEL become "\xNN" (a
// tab prints as "\x09"), and bytes from 0x80 up are kept as they are. A 1000-byte body prints its
// first 300 bytes followed by "... (1000 bytes)".
std::string printable(std::string const& body) {
    std::string text;
    auto const shown = body.size() < printed_body_limit ? body.size() : printed_body_limit;
    text.reserve(shown + 32);
    for (std::size_t i = 0; i < shown; ++i) {
        auto const c = static_cast<unsigned char>(body[i]);
        if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (shown < body.size()) {
        text += "... (" + std::to_string(body.size()) + " bytes)";
    }
    return text;
}

std::string compact_json(rapidjson::Value const& value) {
    rapidjson::StringBuffer json;
    json_writer writer(json);
    value.Accept(writer);
    return json.GetString();
}

// A profiling upload holds hundreds of frames: its line shows the session,
// the period's start, the number of frames, the first and the last one.
std::string profiling_summary(std::string const& body) {
    // A body that is not a JSON object, or whose "frames" is missing or not an array, is returned
    // unchanged and then shortened by printable.
    auto const document = parse_object(body);
    auto const frames = document.FindMember("frames");
    if (frames == document.MemberEnd() || !frames->value.IsArray()) {
        return body;
    }
    auto const& list = frames->value;
    std::string summary = "session " + string_member(document, "session_id") + ", period from " +
                          string_member(document, "timestamp_start") + ", " + std::to_string(list.Size()) + " frames";
    if (!list.Empty()) {
        summary += ", first " + compact_json(list[0]) + ", last " + compact_json(list[list.Size() - 1]);
    }
    return summary;
}

// The credentials a request carries: the whole "Authorization" value and the
// bearer token (the API key) inside it.
std::vector<std::string> credentials_of(httplib::Request const& request) {
    std::vector<std::string> secrets;
    // The whole header comes first, so "Bearer k" is masked as one unit before the bare token "k"
    // is searched for; without a header both texts are empty and nothing is masked.
    for (auto secret : {request.get_header_value("Authorization"), bearer_token(request)}) {
        if (!secret.empty()) {
            secrets.push_back(std::move(secret));
        }
    }
    return secrets;
}

// A client may echo its key in a path or a body; the printed line never
// shows it.
std::string without_credentials(std::string text, std::vector<std::string> const& secrets) {
    static std::string const mask = "<api key>";
    for (auto const& secret : secrets) {
        // The next search starts after the inserted mask, so the mask text itself is not searched
        // again.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
        }
    }
    return text;
}

// Matches PUT requests to the versions route; the logs route has no "/versions/" in its path, so
// log uploads print their raw start.
bool is_profiling_upload(httplib::Request const& request) {
    static std::string const prefix = "/data/public/namespaces/";
    return request.method == "PUT" && request.path.compare(0, prefix.size(), prefix) == 0 &&
           request.path.find("/versions/") != std::string::npos;
}

}  // namespace

void install_routes(httplib::Server& server) {
    // A segment is one or more characters: an empty identifier leaves the
    // path unmatched, and the service answers such a path with 404.
    std::string const seg = "([^/]+)";
    std::string const profiling = "/profiling/public/namespaces/" + seg;

    // Runs before route matching, so even an unknown path gets a trace header and a 401 when it
    // has no token. Returning Handled skips routing; Unhandled lets the routes run.
    server.set_pre_routing_handler([](httplib::Request const& request, httplib::Response& response) {
        auto trace = request.get_header_value(trace_header);
        // A generated trace is 8 hex digits, a dash and 32 hex digits, 41 characters in all.
        response.set_header(trace_header, trace.empty() ? random_hex(8) + "-" + random_hex(32) : trace);
        if (bearer_token(request).empty()) {
            answer_error(response, 401, "unauthorized: missing bearer token");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The handlers keep copies of this shared pointer, so the state lives as long as the server
    // holds them.
    auto const state = std::make_shared<backend_state>();
    // Wraps a handler that takes the state into the two-argument form the server expects.
    auto with_state = [state](auto handler) {
        return [state, handler](httplib::Request const& request, httplib::Response& response) {
            handler(*state, request, response);
        };
    };
    // In this path capture 1 is the namespace and capture 2 the version, the order create_session
    // relies on.
    server.Post("/profiling/v2/public/namespaces/" + seg + "/versions/" + seg + "/sessions",
                with_state(create_session));
    server.Put(profiling + "/versions/" + seg + "/sessions/" + seg, with_state(update_session));
    server.Patch(profiling + "/users/devices/" + seg, no_content);
    server.Get("/config/public/namespaces/" + seg + "/configs", hitch_config);
    server.Post("/channel/public/namespaces/" + seg + "/channels/" + seg + "/participants", create_participant);
    server.Post(profiling + "/matches", with_state(create_match));
    server.Post(profiling + "/matches/" + seg + "/sessions", with_state(begin_match_session));
    server.Post(profiling + "/matches/" + seg + "/sessions/" + seg + "/end", with_state(end_match_session));
    server.Put("/data/public/namespaces/" + seg + "/versions/" + seg, no_content);
    server.Put("/data/public/namespaces/" + seg + "/logs", no_content);

    // Fills in a body only for 404s that have none, such as unmatched paths; a handler's own 404
    // keeps its message.
    server.set_error_handler([](httplib::Request const&, httplib::Response& response) {
        if (response.body.empty() && response.status == 404) {
            answer_error(response, 404, "not found");
        }
    });
}

void install_request_printer(httplib::Server& server) {
    server.set_logger([](httplib::Request const& request, httplib::Response const& response) {
        // Each line is built without the lock; only printing is serialised, so lines from
        // concurrent requests never interleave.
        static std::mutex print_mutex;
        auto const secrets = credentials_of(request);
        // Profiling uploads print as a summary, other bodies as they came; both are masked and
        // shortened below.
        auto const body = is_profiling_upload(request) ? profiling_summary(request.body) : request.body;
        // The target includes the query string, so a key passed there is masked as well.
        auto line = request.method + " " + printable(without_credentials(request.target, secrets)) + " -> " +
                    std::to_string(response.status);
        if (!body.empty()) {
            line += " " + printable(without_credentials(body, secrets));
        }
        std::lock_guard<std::mutex> lock(print_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
}

}  // namespace local_backend
