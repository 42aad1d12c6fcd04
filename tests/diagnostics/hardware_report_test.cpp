/*
 * Checks the hardware report from sys_info, which is only available once load_hardware_info has
 * gathered the facts and called the completion it was given. Before then, every dump entry point
 * returns hardware_report_write_failed. gather_and_wait waits up to ten seconds for that
 * completion. The expected System section is rebuilt here from /proc and /etc/os-release, with '#'
 * marking figures that are only required to be digits. Full mode adds six device headings, and the
 * crash writer must produce the same lines through a file descriptor. Further tests cover the
 * private report file, how links are handled, the warning for a missing folder, and the layout of
 * device blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "diagnostics/hardware_report.h"
#include "diagnostics/iware/dumps.h"
#include "foundation/error.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::log_capture;
using corvelin::test::scratch_dir;
namespace sys_info = corvelin::sys_info;
namespace error = corvelin::error;

void gather_and_wait() {
    std::promise<void> ended;
    // The completion fulfils the promise. If it never runs, the ten-second wait fails the
    // assertion, which returns only from this helper.
    sys_info::load_hardware_info({[&ended] { ended.set_value(); }});
    ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
}

std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a final '\n' does not produce an extra empty entry.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Takes the first line that starts with the prefix and returns the text after its first colon,
// with leading spaces and tabs skipped. The result is empty when no line matches.
std::string field(char const* path, std::string const& prefix) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(prefix, 0) == 0) {
            auto const value = line.substr(line.find(':') + 1);
            return value.substr(value.find_first_not_of(" \t"));
        }
    }
    return {};
}

std::string pretty_name() {
    std::ifstream file("/etc/os-release");
    std::string value;
    // When PRETTY_NAME appears more than once, the last one wins.
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            value = line.substr(12);
        }
    }
    if (!value.empty() && value.front() == '"') {
        // Surrounding quotes are removed by dropping the first and last characters.
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// The System section as this machine should show it; "#" stands for figures
// that move between two reads.
std::vector<std::string> expected_system_section() {
    long const online = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<std::string> ids;
    {
        std::ifstream cpuinfo("/proc/cpuinfo");
        for (std::string line; std::getline(cpuinfo, line);) {
            if (line.rfind("physical id", 0) == 0) {
                auto const id = line.substr(line.find(':') + 2);
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                    ids.push_back(id);
                }
            }
        }
    }
    // Packages are the distinct physical ids; physical cores are online / packages, or all online
    // processors when no id is present. With 8 online and ids 0 and 1, that gives 4 / 8 / 2.
    long const packages = static_cast<long>(ids.size());
    long const physical = packages == 0 ? online : online / packages;
    // /proc/meminfo gives kB, and the report prints bytes, so 16384 becomes 16777216.
    auto const kib = [](std::string const& text) { return std::to_string(std::stoull(text) * 1024); };
    return {
        "------",
        "System",
        "------",
        "                Operating System: " + pretty_name(),
        "                    Build Number: 0",
        "                           Major: #",
        "                           Minor: #",
        "                           Patch: #",
        "                        CPU Name: " + field("/proc/cpuinfo", "vendor_id") + " " +
            field("/proc/cpuinfo", "model name"),
        " CPU Pysical / Logical / Package: " + std::to_string(physical) + " / " + std::to_string(online) + " / " +
            std::to_string(packages),
        "                Memory Available: #",
        "                    Memory Total: " + kib(field("/proc/meminfo", "MemTotal")),
        "        Virtual Memory Available: #",
        "            Virtual Memory Total: " + kib(field("/proc/meminfo", "VmallocTotal")),
        "",
    };
}

// Only the first expected.size() lines are compared, and callers check the total count themselves.
// A '#' line matches its text before '#' followed by one or more digits.
void expect_lines(std::vector<std::string> const& actual, std::vector<std::string> const& expected) {
    ASSERT_GE(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto const hash = expected[i].find('#');
        if (hash == std::string::npos) {
            EXPECT_EQ(actual[i], expected[i]) << "line " << i;
        } else {
            EXPECT_TRUE(std::regex_match(actual[i], std::regex(expected[i].substr(0, hash) + "[0-9]+")))
                << "line " << i << ": " << actual[i];
        }
    }
}

// The six device sections each print a heading between dash rules of the heading's length. With
// every family empty they have no device blocks.
std::vector<std::string> const full_mode_headings = {
    "---------------",          "Display Devices",          "---------------",
    "-------------",            "Sound Devices",            "-------------",
    "---------------------",    "Sound Capture Devices",    "---------------------",
    "-------------------",      "DirectInput Devices",      "-------------------",
    "------------------------", "Disk & DVD/CD-ROM Drives", "------------------------",
    "-----------",              "USB Devices",              "-----------",
};

std::string read_fd_file(std::string const& path) { return scratch_dir::read_file(path); }

// This case relies on no gathering having ended yet in this process. dump writes nothing,
// dump_to_file still creates an empty file without logging, and the crash writer leaves its file
// empty.
TEST(HardwareReport, NothingBeforeGatheringHasEnded) {
    std::ostringstream out;
    EXPECT_EQ(sys_info::dump(out), error::hardware_report_write_failed);
    EXPECT_TRUE(out.str().empty());

    scratch_dir dir;
    log_capture capture;
    EXPECT_EQ(sys_info::dump_to_file(dir / "DxDiagOutput.txt"), error::hardware_report_write_failed);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "DxDiagOutput.txt"));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "DxDiagOutput.txt"), 0u);
    EXPECT_TRUE(capture.lines().empty());

    int const fd = ::open((dir / "crash.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_info::write_hardware_report_for_crash(fd), error::hardware_report_write_failed);
    ::close(fd);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "crash.txt"), 0u);
}

TEST(HardwareReport, EssentialModeIsTheSystemSectionAlone) {
    gather_and_wait();
    std::ostringstream out;
    ASSERT_EQ(sys_info::dump(out), error::success);
    auto const lines = lines_of(out.str());
    auto const expected = expected_system_section();
    expect_lines(lines, expected);
    EXPECT_EQ(lines.size(), expected.size());
    // The report ends with a newline and uses '\n' only, with no CR.
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_EQ(out.str().find('\r'), std::string::npos);
}

TEST(HardwareReport, FullModeAddsTheSixHeadingsAndTheCrashCopyMatches) {
    // Setting store_dxdiag switches the report to full mode.
    corvelin::store_dxdiag::set(true);
    gather_and_wait();
    std::ostringstream out;
    ASSERT_EQ(sys_info::dump(out), error::success);
    auto expected = expected_system_section();
    expected.insert(expected.end(), full_mode_headings.begin(), full_mode_headings.end());
    auto const lines = lines_of(out.str());
    expect_lines(lines, expected);
    EXPECT_EQ(lines.size(), expected.size());

    // The crash path writes the same report through its own readers.
    scratch_dir dir;
    int const fd = ::open((dir / "crash.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sys_info::write_hardware_report_for_crash(fd), error::success);
    ::close(fd);
    auto const crash_lines = lines_of(read_fd_file(dir / "crash.txt"));
    expect_lines(crash_lines, expected);
    EXPECT_EQ(crash_lines.size(), expected.size());
}

TEST(HardwareReport, FileIsPrivateAndAHardLinkIsReplacedNotWrittenThrough) {
    gather_and_wait();
    ::umask(0);
    scratch_dir dir;
    std::string const report = dir / "report.txt";
    ASSERT_EQ(sys_info::dump_to_file(report), error::success);
    struct stat status {};
    ASSERT_EQ(::stat(report.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(lines_of(scratch_dir::read_file(report))[1], "System");

    // A file that has another name elsewhere keeps its content there; a file
    // a symbolic link names gets the report and becomes private too.
    for (char const* file : {"victim", "named"}) {
        scratch_dir::write_file(dir.path() / file, "keep me");
        ::chmod((dir / file).c_str(), 0644);
    }
    // hard.txt shares victim's inode, and link.txt names "named". victim must keep its text and
    // its 0644 mode, and its link count of 1 shows hard.txt was replaced by a new file. link.txt
    // must still be a symlink, with the report and the 0600 mode landing on "named".
    std::filesystem::create_hard_link(dir.path() / "victim", dir.path() / "hard.txt");
    std::filesystem::create_symlink("named", dir.path() / "link.txt");
    for (char const* name : {"hard.txt", "link.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sys_info::dump_to_file(dir / name), error::success);
        EXPECT_EQ(lines_of(scratch_dir::read_file(dir / name))[1], "System");
        ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.txt"));
    EXPECT_EQ(scratch_dir::read_file(dir.path() / "victim"), "keep me");
    ASSERT_EQ(::stat((dir / "victim").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(status.st_nlink, 1u);
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Only the five expected names remain, so no temporary file is left behind.
    EXPECT_EQ(names, (std::vector<std::string>{"hard.txt", "link.txt", "named", "report.txt", "victim"}));
}

TEST(HardwareReport, MissingFolderGivesTheWarning) {
    gather_and_wait();
    scratch_dir dir;
    std::string const path = dir / "absent/report.txt";
    log_capture capture;
    // A missing folder fails with exactly one warning that carries the system error text and the
    // path.
    EXPECT_EQ(sys_info::dump_to_file(path), error::hardware_report_write_failed);
    auto const lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, CVL_LOG_WARNING);
    EXPECT_EQ(lines[0].second, "Failed to dump to file...\nreason: No such file or directory\ntarget path: " + path);
    EXPECT_EQ(sys_info::get_system_info_file_name(), "DxDiagOutput.txt");
}

TEST(HardwareReport, DeviceBlocksUseTheirSectionsLabelStyle) {
    iware::usb::device_properties_t hub;
    hub.device.device_name = "Hub";
    hub.device.matching_device_id = "USB\\ROOT";
    hub.device.driver_files.push_back({2048, "a", "b", "c", "d"});
    iware::usb::device_properties_t mouse;
    mouse.device.device_name = "Mouse";
    iware::usb::device_properties_t pad;
    pad.device.device_name = "Pad";
    hub.children = {mouse, pad};
    std::ostringstream usb;
    // Each block is indented six spaces and its driver line eight. Children follow their parent at
    // the same indentation, an unset field prints its label with an empty value, and a blank line
    // ends each block plus one more at the end.
    iware::usb::dump({hub}, usb);
    EXPECT_EQ(usb.str(),
              "-----------\nUSB Devices\n-----------\n"
              "      Device Name             : Hub\n"
              "      Matching Device ID      : USB\\ROOT\n"
              "        Driver : a b c d 2048 bytes\n\n"
              "      Device Name             : Mouse\n"
              "      Matching Device ID      : \n\n"
              "      Device Name             : Pad\n"
              "      Matching Device ID      : \n\n\n");

    iware::video::device_properties_t card;
    card.card_name = "GPU";
    card.width = 1920;
    card.agp_enabled = true;
    std::ostringstream video;
    iware::video::dump({card}, video);
    auto const lines = lines_of(video.str());
    // The video dump has 3 heading lines, 57 field lines and a final blank line. Booleans print as
    // 1 or 0, and unset ones as 0.
    ASSERT_EQ(lines.size(), 3u + 57u + 1u);
    EXPECT_EQ(lines[3], "           Card name: GPU");
    EXPECT_EQ(lines[13], "               Width: 1920");
    EXPECT_EQ(lines[44], "         No Hardware: 0");
    EXPECT_EQ(lines[49], "             AGP Enabled: 1");
    EXPECT_EQ(lines.back(), "");

    iware::sound::device_properties_t speaker;
    speaker.hw_acceleration_level = -2;
    speaker.min_sample_rate = 100;
    speaker.max_sample_rate = 200000;
    std::ostringstream sound;
    iware::sound::dump({speaker}, sound);
    auto const sound_lines = lines_of(sound.str());
    // The sound dump prints the level signed and joins the minimum and maximum sample rates with a
    // comma.
    EXPECT_EQ(sound_lines[3 + 12], "      Other Files             : ");
    EXPECT_EQ(sound_lines[3 + 14], "      HW Accel Level          : -2");
    EXPECT_EQ(sound_lines[3 + 16], "      Min/Max Sample Rate     : 100,200000");

    std::ostringstream empty;
    // An empty list prints the heading alone.
    iware::drive::dump({}, empty);
    EXPECT_EQ(empty.str(), "------------------------\nDisk & DVD/CD-ROM Drives\n------------------------\n");
}

}  // namespace
