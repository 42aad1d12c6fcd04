/*
 * Tests the iware device layer's parsers by pointing their detail entry points at files written
 * into a scratch_dir in place of the system files, then checks a few live calls against the host.
 * It covers OS release files and their order of preference, kernel release numbers, memory and
 * processor figures, cache index entries, the bounded line_reader, the log sink and its format
 * helpers, and the device families, which return empty lists here.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "diagnostics/iware/cpu.h"
#include "diagnostics/iware/devices.h"
#include "diagnostics/iware/line_reader.h"
#include "diagnostics/iware/log.h"
#include "diagnostics/iware/system.h"
#include "support/scratch_dir.h"

namespace {

using corvelin::test::scratch_dir;
namespace cpu = iware::cpu;
namespace sys = iware::system;

// One row per parameterised case. A null text means the file is not written, and version holds
// major, minor, patch and build_number in that order.
struct release_case {
    char const* name;
    char const* os_release;      // nullptr: the file is missing
    char const* fallback;        // nullptr: the file is missing
    char const* lsb_release;     // nullptr: the file is missing
    char const* expected_name;
    char const* expected_full_name;
    std::uint32_t version[4];
};

// This lets googletest print a case by its name instead of dumping the structure's bytes.
void PrintTo(release_case const& value, std::ostream* out) { *out << value.name; }

class release_files : public ::testing::TestWithParam<release_case> {};

TEST_P(release_files, AreReadInOrderOfPreference) {
    auto const& c = GetParam();
    scratch_dir dir;
    // Writes the file only when there is content, but always returns its path, so the parser may
    // be handed a path that does not exist.
    auto const place = [&](char const* content, char const* name) {
        if (content != nullptr) {
            scratch_dir::write_file(dir.path() / name, content);
        }
        return dir / name;
    };
    std::string const first = place(c.os_release, "os-release");
    std::string const second = place(c.fallback, "usr-os-release");
    std::string const lsb = place(c.lsb_release, "lsb-release");
    sys::os_release_t release;
    // The three paths are tried in this order: os-release, then the fallback, then lsb-release.
    sys::detail::os_release_from(first.c_str(), second.c_str(), lsb.c_str(), release);
    EXPECT_EQ(release.name.view(), c.expected_name);
    EXPECT_EQ(release.full_name.view(), c.expected_full_name);
    EXPECT_EQ(release.major, c.version[0]);
    EXPECT_EQ(release.minor, c.version[1]);
    EXPECT_EQ(release.patch, c.version[2]);
    EXPECT_EQ(release.build_number, c.version[3]);
}

// "22.04" becomes 22 and 4, so the leading zero is dropped, and VERSION is not consulted, since
// patch stays 0. Without PRETTY_NAME, full_name stays empty. In lsb-release, DISTRIB_ID gives the
// name, DISTRIB_RELEASE the numbers and DISTRIB_DESCRIPTION the full name without its quotes. The
// quote stripping drops the line's last character even when it is not a quote, so "Vanessa loses
// its final a. A lone quote yields an empty name.
INSTANTIATE_TEST_SUITE_P(
    DeviceLayer, release_files,
    ::testing::Values(
        release_case{"quoted_values",
                     "PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nVERSION=\"22.04.3\"\n",
                     nullptr, nullptr, "Ubuntu", "Ubuntu 22.04.3 LTS", {22, 4, 0, 0}},
        release_case{"unquoted_single_number", "NAME=Fedora Linux\nVERSION_ID=38\nPRETTY_NAME=Fedora Linux 38\n",
                     nullptr, nullptr, "Fedora Linux", "Fedora Linux 38", {38, 0, 0, 0}},
        release_case{"five_numbers_stop_after_four", "VERSION_ID=1.2.3.4.5\n", nullptr, nullptr, "", "",
                     {1, 2, 3, 4}},
        release_case{"fallback_when_first_missing", nullptr, "NAME=\"Arch Linux\"\nVERSION_ID=\"2024.1\"\n",
                     nullptr, "Arch Linux", "", {2024, 1, 0, 0}},
        release_case{"lsb_release_only", nullptr, nullptr,
                     "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n",
                     "Ubuntu", "Ubuntu 22.04.3 LTS", {22, 4, 0, 0}},
        // The description ends before the line's last character, whatever it is.
        release_case{"lsb_description_without_closing_quote", nullptr, nullptr,
                     "DISTRIB_ID=LinuxMint\nDISTRIB_DESCRIPTION=\"Linux Mint 21 Vanessa\n", "LinuxMint",
                     "Linux Mint 21 Vaness", {0, 0, 0, 0}},
        release_case{"lsb_description_of_a_lone_quote", nullptr, nullptr, "DISTRIB_DESCRIPTION=\"\n", "", "",
                     {0, 0, 0, 0}},
        release_case{"no_release_file", nullptr, nullptr, nullptr, "", "", {0, 0, 0, 0}},
        // An os-release file that exists wins even when it says nothing.
        release_case{"empty_os_release_wins", "", "NAME=Other\n", "DISTRIB_ID=Other\n", "", "", {0, 0, 0, 0}}),
    [](auto const& info) { return std::string(info.param.name); });

// The host's facts and the crash path's copy are read by two entry points:
// each must answer every field of the file it read.
TEST(DeviceLayer, SystemReleaseMatchesTheFileItCameFrom) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "os-release",
                            "NAME=\"Fixture Linux\"\n"
                            "VERSION=\"7.3 (Dune)\"\n"
                            "ID=fixture\n"
                            "VERSION_ID=\"7.3.1.9\"\n"
                            "PRETTY_NAME=\"Fixture Linux 7.3 (Dune)\"\n");
    std::string const file = dir / "os-release";
    std::string const missing = dir / "missing";

    auto const info = sys::detail::OS_info_from(file.c_str(), missing.c_str(), missing.c_str());
    EXPECT_EQ(info.name, "Fixture Linux");
    EXPECT_EQ(info.full_name, "Fixture Linux 7.3 (Dune)");
    EXPECT_EQ(std::vector<std::uint32_t>({info.major, info.minor, info.patch, info.build_number}),
              std::vector<std::uint32_t>({7, 3, 1, 9}));

    sys::os_release_t fixed;
    // os_release_from returns true when it has read a file.
    ASSERT_TRUE(sys::detail::os_release_from(file.c_str(), missing.c_str(), missing.c_str(), fixed));
    EXPECT_EQ(fixed.name.view(), "Fixture Linux");
    EXPECT_EQ(fixed.full_name.view(), "Fixture Linux 7.3 (Dune)");
    EXPECT_EQ(std::vector<std::uint32_t>({fixed.major, fixed.minor, fixed.patch, fixed.build_number}),
              std::vector<std::uint32_t>({7, 3, 1, 9}));
}

TEST(DeviceLayer, KernelReleaseNumbers) {
    struct kernel_case {
        char const* system_name;
        char const* release;
        sys::kernel_t variant;
        std::uint32_t numbers[4];
    };
    for (auto const& c : std::vector<kernel_case>{
             {"Linux", "5.15.0-91-generic", sys::kernel_t::linux, {5, 15, 0, 91}},
             {"Linux", "6.1", sys::kernel_t::linux, {6, 1, 0, 0}},
             {"Darwin", "23.4.0", sys::kernel_t::darwin, {23, 4, 0, 0}},
             {"Plan9", "", sys::kernel_t::unknown, {0, 0, 0, 0}},
         }) {
        auto const kernel = sys::detail::kernel_info_from(c.system_name, c.release);
        EXPECT_EQ(kernel.variant, c.variant) << c.release;
        EXPECT_EQ(kernel.major, c.numbers[0]) << c.release;
        EXPECT_EQ(kernel.minor, c.numbers[1]) << c.release;
        EXPECT_EQ(kernel.patch, c.numbers[2]) << c.release;
        EXPECT_EQ(kernel.build_number, c.numbers[3]) << c.release;
    }
    // The live call is expected to report Linux on the host the tests run on.
    EXPECT_EQ(sys::kernel_info().variant, sys::kernel_t::linux);
}

TEST(DeviceLayer, MemoryFiguresInBytes) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "meminfo",
                            "MemTotal:       16384 kB\nMemFree:  10 kB\nMemAvailable:    8192 kB\n"
                            "VmallocTotal:   34359738367 kB\nVmallocUsed:       40000 kB\n");
    auto const memory = sys::detail::memory_from((dir / "meminfo").c_str());
    // Each kB figure is multiplied by 1024: 16384 kB gives 16777216 bytes. Available physical
    // memory comes from MemAvailable, not MemFree.
    EXPECT_EQ(memory.physical_total, 16384u * 1024);
    EXPECT_EQ(memory.physical_available, 8192u * 1024);
    EXPECT_EQ(memory.virtual_total, 34359738367ull * 1024);
    // Available virtual memory is VmallocTotal minus VmallocUsed, here (34359738367 - 40000) *
    // 1024.
    EXPECT_EQ(memory.virtual_available, (34359738367ull - 40000) * 1024);

    auto const missing = sys::detail::memory_from((dir / "absent").c_str());
    // A missing file leaves every figure at zero.
    EXPECT_EQ(missing.physical_total, 0u);
    EXPECT_EQ(missing.virtual_available, 0u);
}

TEST(DeviceLayer, ProcessorCountsFromPhysicalIds) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "two_packages",
                            "processor\t: 0\nphysical id\t: 0\nprocessor\t: 1\nphysical id\t: 1\n"
                            "processor\t: 2\nphysical id\t: 0\nprocessor\t: 3\nphysical id\t: 1\n");
    scratch_dir::write_file(dir.path() / "no_physical_id", "processor\t: 0\nmodel name\t: Virtual CPU\n");

    // The logical count is the argument passed in. Packages are the distinct physical ids (0 and
    // 1, so 2), and physical cores are logical / packages = 16 / 2 = 8.
    auto const two = cpu::detail::quantities_from((dir / "two_packages").c_str(), 16);
    EXPECT_EQ(two.logical, 16u);
    EXPECT_EQ(two.packages, 2u);
    EXPECT_EQ(two.physical, 8u);

    // No package is known: every processor counts as a core, never a
    // division by zero.
    auto const none = cpu::detail::quantities_from((dir / "no_physical_id").c_str(), 4);
    EXPECT_EQ(none.packages, 0u);
    EXPECT_EQ(none.physical, 4u);

    // When the file cannot be read, only the passed logical count survives; packages and physical
    // stay zero.
    auto const unreadable = cpu::detail::quantities_from((dir / "absent").c_str(), 4);
    EXPECT_EQ(unreadable.logical, 4u);
    EXPECT_EQ(unreadable.physical, 0u);
    EXPECT_EQ(unreadable.packages, 0u);

    // The live call must match the number of online processors the OS reports.
    EXPECT_EQ(cpu::quantities().logical, static_cast<std::uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(DeviceLayer, ProcessorTextsAndFrequency) {
    scratch_dir dir;
    scratch_dir::write_file(dir.path() / "cpuinfo",
                            "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:  \tIntel(R) Xeon(R) CPU\n"
                            "cpu MHz\t\t: 2893.202\nflags\t: " +
                                std::string(5000, 'x') + "\nmodel name\t: second processor\n");
    scratch_dir::write_file(dir.path() / "hidden", "processor\t: 0\nvendor_id\t:   \n");
    std::string const path = dir / "cpuinfo";
    cpu::vendor_text vendor;
    cpu::model_text model;
    // The key "vendor" finds the "vendor_id" line, so keys match the start of a line. The spaces
    // and tab after the colon are skipped, and the first matching line wins, so "second processor"
    // is never used.
    cpu::detail::cpuinfo_value_from(path.c_str(), "vendor", vendor);
    cpu::detail::cpuinfo_value_from(path.c_str(), "model name", model);
    EXPECT_EQ(vendor.view(), "GenuineIntel");
    EXPECT_EQ(model.view(), "Intel(R) Xeon(R) CPU");
    // The 5000-character flags line does not hide the lines after it. "cpu MHz : 2893.202" is
    // converted to hertz: 2893.202 * 1000000 = 2893202000.
    EXPECT_EQ(cpu::detail::frequency_from(path.c_str()), 2893202000u);

    std::string const hidden = dir / "hidden";
    // A value of only blanks gives an empty text and overwrites what the previous call left in
    // vendor. With no MHz line the frequency is 0, and a missing file also clears model.
    cpu::detail::cpuinfo_value_from(hidden.c_str(), "vendor", vendor);
    EXPECT_EQ(vendor.view(), "");
    EXPECT_EQ(cpu::detail::frequency_from(hidden.c_str()), 0u);
    cpu::detail::cpuinfo_value_from((dir / "absent").c_str(), "model name", model);
    EXPECT_EQ(model.view(), "");
}

TEST(DeviceLayer, CacheEntries) {
    scratch_dir dir;
    auto const index = dir.path() / "index1";
    std::filesystem::create_directories(index);
    scratch_dir::write_file(index / "size", "32K\n");
    scratch_dir::write_file(index / "coherency_line_size", "64\n");
    scratch_dir::write_file(index / "ways_of_associativity", "8\n");
    scratch_dir::write_file(index / "type", "Instruction\n");
    // cache_from takes the index folder with a trailing slash and reads one small file per field.
    auto const cache = cpu::detail::cache_from(index.string() + "/");
    // "32K" is 32 * 1024 = 32768, and later "8M" is 8 * 1024 * 1024 = 8388608. Both "Instruction"
    // and "data" are recognised as types.
    EXPECT_EQ(cache.size, 32768u);
    EXPECT_EQ(cache.line_size, 64u);
    EXPECT_EQ(cache.associativity, 8u);
    EXPECT_EQ(cache.type, cpu::cache_type_t::instruction);

    scratch_dir::write_file(index / "size", "8M\n");
    scratch_dir::write_file(index / "type", "data\n");
    EXPECT_EQ(cpu::detail::cache_from(index.string() + "/").size, 8388608u);
    EXPECT_EQ(cpu::detail::cache_from(index.string() + "/").type, cpu::cache_type_t::data);

    // A missing index folder gives size 0 and falls back to the unified type.
    auto const missing = cpu::detail::cache_from((dir.path() / "index9/").string());
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.type, cpu::cache_type_t::unified);
}

TEST(DeviceLayer, LineReaderCutsOverlongLinesAndKeepsTheRest) {
    scratch_dir dir;
    std::string const longest(3000, 'a');
    scratch_dir::write_file(dir.path() / "lines", "first\n" + longest + "\nlast");
    // The file holds a short line, a 3000-character line and a last line with no newline.
    iware::detail::line_reader reader((dir / "lines").c_str());
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line)) {
        lines.emplace_back(line);
    }
    // The overlong line is cut to capacity characters and the rest of it is discarded rather than
    // returned as an extra line. The last line is returned even though no newline ends it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], std::string(iware::detail::line_reader::capacity, 'a'));
    EXPECT_EQ(lines[2], "last");
}

// Every device family yields an empty list on this platform.
TEST(DeviceLayer, DeviceFamiliesAreEmptyHere) {
    EXPECT_TRUE(iware::video::device_properties().empty());
    EXPECT_TRUE(iware::sound::device_properties().empty());
    EXPECT_TRUE(iware::sound::capture_device_properties().empty());
    EXPECT_TRUE(iware::input::device_properties().empty());
    EXPECT_TRUE(iware::drive::device_properties().empty());
    EXPECT_TRUE(iware::usb::device_properties().empty());
    EXPECT_TRUE(iware::gpu::device_properties().empty());
}

TEST(DeviceLayer, LogSinkCanBeReplacedAndRemoved) {
    std::vector<std::string> received;
    // The sink receives the severity as a number; warning prints as 2.
    iware::log::set_callback([&](iware::log::severity level, char const* text) {
        received.push_back(std::to_string(level) + ":" + text);
    });
    iware::log::emit(iware::log::warning, "one");
    // Setting an empty callback removes the sink, so "two" reaches no one.
    iware::log::set_callback({});
    iware::log::emit(iware::log::warning, "two");
    EXPECT_EQ(received, std::vector<std::string>{"2:one"});
}

TEST(DeviceLayer, TokenSkipStepsOverALengthModifierAndItsLetter) {
    struct skip_case {
        char const* text;
        std::ptrdiff_t stepped;
    };
    // token_skip returns a pointer past a length modifier and the letter after it: "lld" steps 3,
    // "lu" 2, and a single letter 1. A leading percent counts as a single character, and empty
    // text steps nothing.
    for (auto const& c : std::vector<skip_case>{
             {"lld rest", 3},
             {"lu", 2},
             {"s and more", 1},
             {"d", 1},
             {"%d", 1},
             {"ll", 2},  // the text ends after the modifier: nothing more to step over
             {"", 0},
         }) {
        EXPECT_EQ(iware::log::token_skip(c.text) - c.text, c.stepped) << '"' << c.text << '"';
    }
    // A null text is returned unchanged.
    EXPECT_EQ(iware::log::token_skip(nullptr), nullptr);
}

TEST(DeviceLayer, LogImplAppendsTextAndANullTextMarksTheStreamBad) {
    std::stringstream message;
    message << "cpu ";
    // log_impl appends its text to the stream after whatever is already there. An empty text adds
    // nothing and leaves the stream good.
    iware::log::log_impl(message, iware::log::info, "ready");
    iware::log::log_impl(message, iware::log::error, "");
    EXPECT_EQ(message.str(), "cpu ready");
    EXPECT_TRUE(message.good());

    // A null text sets the stream's badbit and leaves its content as it was.
    iware::log::log_impl(message, iware::log::info, nullptr);
    EXPECT_TRUE(message.bad());
    EXPECT_EQ(message.str(), "cpu ready");
}

}  // namespace
