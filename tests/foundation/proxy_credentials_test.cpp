#include "foundation/proxy_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using corvelin::proxy_credentials::locate;
using corvelin::proxy_credentials::percent_decode;

struct located {
    std::string_view address;
    std::string_view user;      // as written in the address
    std::string_view password;  // as written; empty without a ":"
    bool has_password;
};

TEST(ProxyCredentials, TheUserAndPasswordAreWhatPrecedesTheLastAtAfterTheScheme) {
    for (located const& check : std::vector<located>{
             {"http://corvuser:secret@proxy:3128", "corvuser", "secret", true},
             {"corvuser:secret@proxy:3128", "corvuser", "secret", true},
             // a password may hold ":" and "@"; the last "@" ends it
             {"socks5h://u:p:a@ss@proxy", "u", "p:a@ss", true},
             {"http://corvuser@proxy", "corvuser", "", false},
             {"http://:secret@proxy", "", "secret", true},
             // not a scheme: what precedes "://" has a character no scheme has
             {"h_t://u:p@proxy", "h_t", "//u:p", true},
         }) {
        auto const place = locate(check.address);
        EXPECT_EQ(check.address.substr(place.begin, place.user_end - place.begin), check.user) << check.address;
        EXPECT_EQ(place.has_password(), check.has_password) << check.address;
        if (place.has_password()) {
            EXPECT_EQ(check.address.substr(place.user_end + 1, place.end - place.user_end - 1), check.password)
                << check.address;
        }
    }
    for (std::string_view const address : {"http://proxy:3128", "", "http://@proxy"}) {
        EXPECT_TRUE(locate(address).empty()) << address;
    }
}

TEST(ProxyCredentials, EscapesAreDecodedWhereTheyAreWhole) {
    struct decoded {
        std::string_view text;
        std::string_view expected;
    };
    for (decoded const& check : std::vector<decoded>{
             {"p%40ss%3a%3Aword", "p@ss::word"},
             {"100%", "100%"},
             {"a%4", "a%4"},
             {"%zz%4g", "%zz%4g"},
             {"%25%34%31", "%41"},
         }) {
        std::string out(check.text.size(), '\0');
        out.resize(percent_decode(check.text, out.data()));
        EXPECT_EQ(out, check.expected) << check.text;
    }
}

}  // namespace
