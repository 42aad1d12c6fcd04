/*
 * Checks that the public C header's CVL_ error numbers and the library's error::code enumerators
 * are one set, with equal values and matching names. A macro list pairs each C name with its
 * library name: the compiler compares the values through static_asserts, and listed_numbers turns
 * the same list into a lookup map. header_numbers parses the header text with a regex into value,
 * quoted message and the meaning line above each number. The tests cross-check header, list and
 * the enumerators parsed from src/foundation/error.h, compare comments with err_to_string, and
 * check that meanings name only functions, headers and numbers that exist. All source reads rely
 * on CORVELIN_SOURCE_DIR pointing at the source tree.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "corvelin/cvl_common.h"
#include "foundation/error.h"

// The C names of the error numbers are the host's copy of the library's own:
// a number renamed, renumbered, added or dropped on one side only would send
// a host after the wrong failure.
namespace {

namespace error = corvelin::error;

// Every number by both names: the compiler compares the values, the text
// checks below make sure neither side has a name this list lacks.
#define CORVELIN_ERROR_NUMBERS(X)                                                            \
    X(CVL_SUCCESS, success)                                                                  \
    X(CVL_UNABLE_TO_GET_STAGING_TEXTURE, unable_to_get_staging_texture)                      \
    X(CVL_UNABLE_TO_INITIATE_SHARED_MEMORY, unable_to_initiate_shared_memory)                \
    X(CVL_MISSING_SHARED_MEMORY_MANAGER, missing_shared_memory_manager)                      \
    X(CVL_MISSING_CRASH_VIDEO_RECORDER, missing_crash_video_recorder)                        \
    X(CVL_MISSING_SESSION_MANAGER, missing_session_manager)                                  \
    X(CVL_MISSING_PROFILING_MANAGER, missing_profiling_manager)                              \
    X(CVL_MISSING_LOG_STREAMER, missing_log_streamer)                                        \
    X(CVL_MISSING_HTTP_WORKER_THREAD, missing_http_worker_thread)                            \
    X(CVL_MISSING_CALLBACK_QUEUE, missing_callback_queue)                                    \
    X(CVL_MISSING_DYNAMIC_PROFILER_BACKEND, missing_dynamic_profiler_backend)                \
    X(CVL_MISSING_PENDING_REQUEST_POOL, missing_pending_request_pool)                        \
    X(CVL_INSUFFICIENT_BUFFER, insufficient_buffer)                                          \
    X(CVL_NO_CALLBACK_TO_CALL, no_callback_to_call)                                          \
    X(CVL_INVALID_URL_PATH_PARAMETER, invalid_url_path_parameter)                            \
    X(CVL_CURL_GLOBAL_INIT_FAILED, curl_global_init_failed)                                  \
    X(CVL_FAILED_TO_SET_HTTP_PROXY, failed_to_set_http_proxy)                                \
    X(CVL_FAILED_TO_CREATE_SESSION_MANAGER, failed_to_create_session_manager)                \
    X(CVL_FAILED_TO_CREATE_SHARED_MEMORY_MANAGER, failed_to_create_shared_memory_manager)    \
    X(CVL_FAILED_TO_CREATE_VIDEO_RECORDER_MANAGER, failed_to_create_video_recorder_manager)  \
    X(CVL_FAILED_TO_CREATE_PROFILING_MANAGER, failed_to_create_profiling_manager)            \
    X(CVL_FAILED_TO_CREATE_HELPER_PROCESS, failed_to_create_helper_process)                  \
    X(CVL_FAILED_TO_CREATE_LOG_STREAMER, failed_to_create_log_streamer)                      \
    X(CVL_FAILED_TO_CHECK_HELPER_PROCESS, failed_to_check_helper_process)                    \
    X(CVL_MISSING_HELPER_HANDLE, missing_helper_handle)                                      \
    X(CVL_FAILED_TO_DELETE_CRASH_FOLDER, failed_to_delete_crash_folder)                      \
    X(CVL_FAILED_TO_INITIALIZE_DYNAMIC_PROFILER, failed_to_initialize_dynamic_profiler)      \
    X(CVL_DYNAMIC_PROFILER_UNAVAILABLE, dynamic_profiler_unavailable)                        \
    X(CVL_EMPTY_TASK_PASSED_TO_THREAD_POOL, empty_task_passed_to_thread_pool)                \
    X(CVL_ADDITIONAL_INFO_FIELD_NOT_FOUND, additional_info_field_not_found)                  \
    X(CVL_HTTP_REQUEST_COMPLETED, http_request_completed)                                    \
    X(CVL_HTTP_REQUEST_INCOMPLETE, http_request_incomplete)                                  \
    X(CVL_UNKNOWN_REQUEST_ID, unknown_request_id)                                            \
    X(CVL_REQUEST_TASK_NOT_SENDABLE, request_task_not_sendable)                              \
    X(CVL_COMPRESSION_FAILED, compression_failed)                                            \
    X(CVL_NO_COMPRESSION_FUNCTION, no_compression_function)                                  \
    X(CVL_NULL_ARGUMENT, null_argument)                                                      \
    X(CVL_FILE_COPY_FAILED, file_copy_failed)                                                \
    X(CVL_NO_FILE_TO_COMPRESS, no_file_to_compress)                                          \
    X(CVL_HARDWARE_REPORT_WRITE_FAILED, hardware_report_write_failed)                        \
    X(CVL_HARDWARE_INFO_NOT_LOADED, hardware_info_not_loaded)                                \
    X(CVL_FAILED_TO_CREATE_ISSUE_REPORTER_PROCESS, failed_to_create_issue_reporter_process)  \
    X(CVL_INVALID_ISSUE_REPORTER_PATH, invalid_issue_reporter_path)                          \
    X(CVL_LOCAL_CONFIG_NOT_SAVED, local_config_not_saved)                                    \
    X(CVL_PRODUCT_FOLDER_UNAVAILABLE, product_folder_unavailable)                            \
    X(CVL_MISSING_CREATE_MATCH_DATA, missing_create_match_data)                              \
    X(CVL_MISSING_BEGIN_MATCH_SESSION_DATA, missing_begin_match_session_data)                \
    X(CVL_MISSING_END_MATCH_SESSION_DATA, missing_end_match_session_data)                    \
    X(CVL_NOT_A_SERVER, not_a_server)                                                        \
    X(CVL_SCREENSHOT_UNAVAILABLE, screenshot_unavailable)                                    \
    X(CVL_LOG_STREAMER_ALREADY_RUNNING, log_streamer_already_running)                        \
    X(CVL_LOG_STREAMER_CANNOT_SEND, log_streamer_cannot_send)                                \
    X(CVL_LOG_STREAMER_NO_PLAYTEST_ID, log_streamer_no_playtest_id)                          \
    X(CVL_PATH_CONVERSION_FAILED, path_conversion_failed)                                    \
    X(CVL_INVALID_PATH_ARGUMENTS, invalid_path_arguments)                                    \
    X(CVL_PATH_LONGER_THAN_BUFFER, path_longer_than_buffer)                                  \
    X(CVL_NO_SESSION_ID, no_session_id)                                                      \
    X(CVL_FEATURE_UNAVAILABLE_ON_PLATFORM, feature_unavailable_on_platform)                  \
    X(CVL_DEVICE_ID_GENERATION_FAILED, device_id_generation_failed)                          \
    X(CVL_FAILED_TO_CREATE_DEVICE_ID_MODULE, failed_to_create_device_id_module)              \
    X(CVL_DEVICE_ID_NOT_SAVED, device_id_not_saved)                                          \
    X(CVL_DEVICE_ID_DIGEST_FAILED, device_id_digest_failed)                                  \
    X(CVL_HITCH_CONFIG_NEEDS_BASE_URL_AND_NAMESPACE, hitch_config_needs_base_url_and_namespace) \
    X(CVL_START_OR_SHUTDOWN_IN_PROGRESS, start_or_shutdown_in_progress)

// Expands to one static_assert per row, so a value that differs fails the build with both names
// stringized, e.g. "CVL_NULL_ARGUMENT differs from null_argument".
#define CORVELIN_SAME_VALUE(c_name, library_name)                                     \
    static_assert(c_name == static_cast<int>(error::library_name), #c_name " differs from " #library_name);
CORVELIN_ERROR_NUMBERS(CORVELIN_SAME_VALUE)
#undef CORVELIN_SAME_VALUE

struct named_number {
    // The enumerator's spelling in the library, used to check the C spelling derived from it.
    std::string library_name;
    // Taken from the C macro, which the static_asserts already proved equal to the enumerator.
    int value;
};

// Built once, on first call, as a function-local static. Keyed by C name, e.g. "CVL_SUCCESS" maps
// to {"success", CVL_SUCCESS}; a row repeated in the list keeps only its first entry, which the
// size check at the end of the first test then catches.
std::map<std::string, named_number> const& listed_numbers() {
    static std::map<std::string, named_number> const numbers = {
#define CORVELIN_LISTED(c_name, library_name) {#c_name, {#library_name, c_name}},
        CORVELIN_ERROR_NUMBERS(CORVELIN_LISTED)
#undef CORVELIN_LISTED
    };
    return numbers;
}

// On a file that cannot be opened this records a non-fatal failure and returns empty text, so
// callers find no matches instead of stopping.
std::string read_source(std::string const& relative) {
    std::ifstream file(std::string(CORVELIN_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(file.good()) << relative;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct header_number {
    int value;
    // Stored without the surrounding comment markers.
    std::string comment;  // the message, beside the number
    // Left empty when the line above is not a one-line comment, after that case has been reported.
    std::string meaning;  // when it is answered, on the line above
};

// The "#define CVL_NAME value /* message */" lines of the public header, each
// under its one-line "/* meaning */".
std::map<std::string, header_number> header_numbers() {
    // Keyed by C name, so iteration runs in name order, not header order.
    std::map<std::string, header_number> found;
    std::istringstream lines(read_source("include/corvelin/cvl_common.h"));
    // Exactly one space after #define, an optionally negative decimal value, and a comment that
    // must end the line; a number written any other way falls to the out-of-form check below.
    std::regex const number_line(R"(^#define (CVL_[A-Z0-9_]+) +(-?[0-9]+) +/\* (.*) \*/$)");
    std::regex const meaning_line(R"(^/\* (.+) \*/$)");
    std::string line;
    std::string previous;
    // The loop's increment stores the line just handled, so previous always holds the line
    // directly above the current one.
    for (; std::getline(lines, line); previous = line) {
        std::smatch match;
        if (std::regex_match(line, match, number_line)) {
            std::smatch meaning;
            EXPECT_TRUE(std::regex_match(previous, meaning, meaning_line))
                << match[1] << " has no one-line meaning above it";
            // emplace keeps the first definition and answers false on a second one with the same
            // name, which is what flags the duplicate.
            EXPECT_TRUE(found.emplace(match[1], header_number{std::stoi(match[2]), match[3], meaning.str(1)}).second)
                << match[1] << " is defined twice";
        } else if (line.rfind("#define CVL_", 0) == 0) {
            // Only the two known helper macros may start with "#define CVL_" without being error
            // numbers.
            EXPECT_TRUE(line.rfind("#define CVL_API ", 0) == 0 || line.rfind("#define CVL_EXTERN_C", 0) == 0)
                << "a C name out of form: " << line;
        }
    }
    return found;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127. Example:
// "null_argument" becomes "NULL_ARGUMENT".
std::string upper(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Checks header against list here, then enumerators against header, then all three sizes, so no
// side can carry a name the others lack.
TEST(public_error_numbers, name_every_number_of_the_library_once_with_its_own_value) {
    auto const in_header = header_numbers();
    std::set<int> values;
    for (auto const& [name, number] : in_header) {
        // A set of seen values catches two C names for one number.
        EXPECT_TRUE(values.insert(number.value).second) << number.value << " has a second name, " << name;
        auto const listed = listed_numbers().find(name);
        // Fatal, since the lookups below would dereference end().
        ASSERT_NE(listed, listed_numbers().end()) << name << " is not one of the library's numbers";
        EXPECT_EQ(number.value, listed->second.value) << name;
        // The naming rule: C name equals "CVL_" plus the upper-cased library name.
        EXPECT_EQ(name, "CVL_" + upper(listed->second.library_name));
    }
    // Every enumerator of the library, as written in its own header.
    std::istringstream lines(read_source("src/foundation/error.h"));
    // Counts only enumerators written as indented "name = value,"; one written without an explicit
    // value is not matched, and the count check below then fails.
    std::regex const enumerator(R"(^ +([a-z0-9_]+) = (-?[0-9]+),$)");
    std::string line;
    std::size_t enumerators = 0;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, enumerator)) {
            ++enumerators;
            std::string const c_name = "CVL_" + upper(match[1]);
            auto const named = in_header.find(c_name);
            ASSERT_NE(named, in_header.end()) << match[1] << " has no C name";
            EXPECT_EQ(named->second.value, std::stoi(match[2])) << c_name;
        }
    }
    // With every header name found in the list and every enumerator found in the header, equal
    // sizes make the three sets the same.
    EXPECT_EQ(enumerators, in_header.size());
    EXPECT_EQ(listed_numbers().size(), in_header.size());
}

TEST(public_error_numbers, comments_quote_the_library_message_or_say_there_is_none) {
    for (auto const& [name, number] : header_numbers()) {
        SCOPED_TRACE(name);
        // The message the library gives for this number, cast from the header's value.
        std::string const message = error::err_to_string(static_cast<error::code>(number.value));
        // A comment starting with a double quote must quote the message exactly; example: message
        // "Null argument" needs comment "\"Null argument\"".
        if (number.comment.rfind('"', 0) == 0) {
            EXPECT_EQ(number.comment, '"' + message + '"');
        } else {
            // Any other comment must read "no message", and then the library must have no text of
            // its own for the number.
            EXPECT_EQ(number.comment, "no message");
            EXPECT_EQ(message, "Unknown Error");
        }
    }
}

// The functions the public headers declare, and the headers themselves.
std::set<std::string> public_names() {
    // Holds header file names as well as function names, so a meaning may point a host at a header
    // such as cvl_hitch.h.
    std::set<std::string> names;
    // Matches CVL_API, then text with no ';' or '(', then a cvl_ name directly followed by '(';
    // the whole file is searched, so a declaration may span lines.
    std::regex const declaration(R"(CVL_API[^;(]*\b(cvl_[a-z0-9_]+)\()");
    std::string const folder = std::string(CORVELIN_SOURCE_DIR) + "/include/corvelin";
    // Without an error_code argument the iterator throws if the folder cannot be opened, which
    // fails the test.
    for (auto const& header : std::filesystem::directory_iterator(folder)) {
        std::string const file_name = header.path().filename().string();
        names.insert(file_name);
        std::string const text = read_source("include/corvelin/" + file_name);
        for (std::sregex_iterator found(text.begin(), text.end(), declaration), end; found != end; ++found) {
            names.insert((*found)[1]);
        }
    }
    return names;
}

TEST(public_error_numbers, meanings_name_only_functions_and_numbers_the_headers_have) {
    // A meaning that points a host at a renamed function or number sends it
    // looking for something that is not there.
    auto const known_functions = public_names();
    auto const numbers = header_numbers();
    // A lowercase cvl_ name, optionally ending in ".h", is looked up among functions and headers;
    // an uppercase CVL_ name among the numbers. Example: "call cvl_tick first" yields "cvl_tick".
    std::regex const mention(R"(\b(cvl_[a-z0-9_]+(\.h)?|CVL_[A-Z0-9_]+)\b)");
    for (auto const& [name, number] : numbers) {
        SCOPED_TRACE(name + ": " + number.meaning);
        for (std::sregex_iterator found(number.meaning.begin(), number.meaning.end(), mention), end; found != end;
             ++found) {
            std::string const named = (*found)[1];
            if (named.rfind("CVL_", 0) == 0) {
                // So a helper macro such as CVL_API named in a meaning would also be reported, as
                // it is no number.
                EXPECT_EQ(numbers.count(named), 1u) << named;
            } else {
                EXPECT_EQ(known_functions.count(named), 1u) << named;
            }
        }
    }
    // Proves the declaration scan found functions at all; otherwise a test whose meanings mention
    // no functions would pass without having checked anything.
    ASSERT_GT(known_functions.count("cvl_tick"), 0u);
}

}  // namespace
