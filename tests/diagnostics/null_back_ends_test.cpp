// The back ends for builds without a helper process or a machine identifier:
// every operation answers its fixed result, however often and in whatever
// order it is called.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/device_id_null_impl.h"
#include "diagnostics/shared_mem_null_impl.h"
#include "foundation/error.h"
#include "support/temp_home.h"

namespace {

// One row per operation: the label printed when it fails, a call whose result is turned into text
// so that string and numeric answers compare alike, and the text expected.
struct fixed_answer {
    char const* operation;
    std::function<std::string()> call;
    std::string expected;
};

// Each row twice, before and after the others, so that no call changes
// another's answer.
void expect_fixed_answers(std::vector<fixed_answer> const& rows) {
    for (int round = 0; round < 2; ++round) {
        for (auto const& row : rows) {
            // The label and the round number go into the failure message, so a mismatch shows
            // whether the first pass or the repeat went wrong.
            EXPECT_EQ(row.call(), row.expected) << row.operation << " (round " << round << ")";
        }
    }
}

// Numeric answers become decimal text to share the expected column with the string answers; a
// result of 0 compares as "0".
std::string number(long value) { return std::to_string(value); }

TEST(NullBackEnds, SharedMemoryAnswersItsFixedResults) {
    corvelin::shared_mem::null_impl module;
    // A freshly built null module reports no helper before anything is asked of it.
    EXPECT_FALSE(module.is_helper_started());
    // Each lambda captures the module by reference, so every row calls the same object. The two
    // delete rows come after the row that sets "map": both answer 0, so the update kept no field.
    // Building a std::string from the returned pointers requires them to be non-null.
    std::vector<fixed_answer> const rows = {
        {"get_additional_info_value", [&] { return std::string(module.get_additional_info_value("map")); }, ""},
        {"get_temp_dir", [&] { return std::string(module.get_temp_dir()); }, ""},
        {"check_helper_hearbeat", [&] { return number(module.check_helper_hearbeat(1.5f)); }, "0"},
        {"set_key_count", [&] { return number(module.set_key_count(3)); }, "0"},
        {"set_key_name", [&] { return number(module.set_key_name(0, "W")); }, "0"},
        {"set_key_state", [&] { return number(module.set_key_state(0)); }, "0"},
        {"reset_key_state", [&] { return number(module.reset_key_state(0)); }, "0"},
        {"update_additional_info", [&] { return number(module.update_additional_info("map", "Harbour")); }, "0"},
        {"delete_additional_info_field of a key never set",
         [&] { return number(module.delete_additional_info_field("never-set")); }, "0"},
        {"delete_additional_info_field of the key just set",
         [&] { return number(module.delete_additional_info_field("map")); }, "0"},
        {"empty_additional_info", [&] { return number(module.empty_additional_info()); }, "0"},
        {"reset_shared_texture_handle", [&] { return number(module.reset_shared_texture_handle()); }, "0"},
        {"suspend_shared_mem", [&] { return number(module.suspend_shared_mem()); }, "0"},
        {"continue_shared_mem", [&] { return number(module.continue_shared_mem()); }, "0"},
        {"broadcast_resolution_changed", [&] { return number(module.broadcast_resolution_changed()); }, "0"},
        {"set_temp_dir", [&] { return number(module.set_temp_dir("/tmp/corvelin")); }, "0"},
    };
    expect_fixed_answers(rows);
    EXPECT_FALSE(module.is_helper_started()) << "only starting a helper sets it";

    // Starting answers 0 and sets the flag; a second start with another value also answers 0 and
    // leaves the flag set.
    EXPECT_EQ(module.start_helper_process(1, "helper"), 0);
    EXPECT_TRUE(module.is_helper_started());
    EXPECT_EQ(module.start_helper_process(2, "helper"), 0);
    EXPECT_TRUE(module.is_helper_started());
    // The same rows run again after the start, so a started helper changes none of the fixed
    // answers.
    expect_fixed_answers(rows);
}

// Even with a machine identifier and a cached one at hand, it derives,
// reads and saves nothing.
TEST(NullBackEnds, DeviceIdentifierDerivesNothing) {
    corvelin::test::temp_home home;
    std::filesystem::create_directories(home.product_folder());
    // A cached identifier is written under the temporary home's product folder before the module
    // exists, so any read or save would have something to find or overwrite.
    corvelin::test::scratch_dir::write_file(home.product_folder() / "device_id", "cached-device");
    corvelin::device_idz::null_impl module;
    expect_fixed_answers({
        {"get_device_id", [&] { return module.get_device_id(); }, ""},
        {"read_device_id_file", [&] { return module.read_device_id_file(); }, ""},
        {"generate_device_id", [&] { return number(module.generate_device_id()); }, "0"},
        {"hash_device_id", [&] { return number(module.hash_device_id()); }, "0"},
        {"save_device_id_file", [&] { return number(module.save_device_id_file()); }, "0"},
    });
    // The file still holds its text, so save_device_id_file wrote nothing over it.
    EXPECT_EQ(corvelin::test::scratch_dir::read_file(home.product_folder() / "device_id"), "cached-device");
}

}  // namespace
