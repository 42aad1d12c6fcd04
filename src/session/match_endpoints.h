/*
 * Declares the three match topics, each pairing a request body type with its answer type and the
 * one status it treats as success. Creation and begin answer 201 with a JSON record to parse; end
 * answers 204 with no data, hence http_response<void>. Callers run assemble, whose arguments
 * supply the URL's namespace and the bearer token.
 */
#pragma once

#include <functional>
#include <string>

#include "http_comm/http_request.h"
#include "http_comm/http_response.h"
#include "session/match_payloads.h"

namespace corvelin::http_comm {

// POST of a new match.
class create_match
    : public topic<http_request<types::create_match, std::string>, http_response<types::create_match_response>> {
public:
    // match_session::manager compares the answer status against this value, so a 200 does not
    // count.
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "create match";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  types::create_match const& body,
                  std::function<void(http_response<types::create_match_response> const&)> callback);
};

// POST of this game's session into the body's match.
class begin_match_session : public topic<http_request<types::begin_match_session, std::string>,
                                         http_response<types::begin_match_session_response>> {
public:
    static constexpr unsigned int success_status = 201;
    static constexpr char const* topic_name = "begin match session";

    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  types::begin_match_session const& body,
                  std::function<void(http_response<types::begin_match_session_response> const&)> callback);
};

// POST that ends the body's session in the body's match.
class end_match_session : public topic<http_request<types::end_match_session, std::string>, http_response<void>> {
public:
    static constexpr unsigned int success_status = 204;
    static constexpr char const* topic_name = "end match session";

    // Both the match identifier and the session identifier come from the body.
    void assemble(std::string const& base_url, std::string const& namespace_, std::string const& token,
                  types::end_match_session const& body, std::function<void(http_response<void> const&)> callback);
};

}  // namespace corvelin::http_comm
