// Crash handling end to end: a small C host (tests/support/crash_driver.c)
// loads the shared library, installs the crash handler and faults; the
// files it leaves are checked byte by byte and by real minidump readers.
#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_http_server.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvelin::test::child_options;
using corvelin::test::child_result;
using corvelin::test::run_child;
using corvelin::test::scratch_dir;

std::string const driver = CORVELIN_CRASH_DRIVER;
std::string const minidump_tools = CORVELIN_MINIDUMP_TOOLS;
// Every crash must end its process within this; the test waits no longer.
constexpr std::chrono::milliseconds crash_deadline{10000};

// Names a case by its one text parameter: "own", "hook", "SIGUSR2".
std::string named_by_text(::testing::TestParamInfo<char const*> const& info) { return info.param; }

// The driver's additional-information fields, as the file must hold them.
std::string const expected_additional_info = R"({"map":"Harbour/North","note":"say \"hi\"\\\n\u001F"})";

// `setup` is what the driver may spend before its fault on top of the crash
// deadline: starting a crowd of threads is slow under the thread sanitizer.
child_result run_driver(std::vector<std::string> const& arguments, std::string const& working_directory,
                        std::vector<std::string> environment = {},
                        std::chrono::milliseconds setup = std::chrono::milliseconds{0},
                        std::function<void(pid_t)> watch = {}) {
    child_options options;
    options.watch = std::move(watch);
    options.environment = corvelin::test::sanitizer_environment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.working_directory = working_directory;
    options.timeout = crash_deadline + setup;
    return run_child(driver, arguments, options);
}

// From the fault the driver stamped to the end of its process; none when
// the driver stamped no fault.
std::optional<std::chrono::milliseconds> fault_to_end(child_result const& run) {
    std::string const marker = "driver fault_ns ";
    std::size_t const stamp = run.output.find(marker);
    if (stamp == std::string::npos) {
        return std::nullopt;
    }
    long long const fault_ns = std::atoll(run.output.c_str() + stamp + marker.size());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(run.ended_ns - fault_ns));
}

// From the fault the driver stamped to its first stamp `name` after it; none
// without either.
std::optional<std::chrono::milliseconds> fault_to_stamp(child_result const& run, std::string const& name) {
    std::string const fault_marker = "driver fault_ns ";
    std::string const marker = "driver " + name + "_ns ";
    std::size_t const fault = run.output.find(fault_marker);
    std::size_t const stamp = fault == std::string::npos ? fault : run.output.find(marker, fault);
    if (stamp == std::string::npos) {
        return std::nullopt;
    }
    long long const fault_ns = std::atoll(run.output.c_str() + fault + fault_marker.size());
    long long const stamp_ns = std::atoll(run.output.c_str() + stamp + marker.size());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(stamp_ns - fault_ns));
}

// When the driver stamped its fault, the crash alone must end the process
// within the deadline, however long the set-up took.
void expect_crash_within_deadline(child_result const& run) {
    if (auto const crash_time = fault_to_end(run)) {
        EXPECT_LT(crash_time->count(), crash_deadline.count()) << run.output;
    }
}

std::string read_file(fs::path const& path) { return scratch_dir::read_file(path); }

unsigned mode_of(fs::path const& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> names_in(fs::path const& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
        for (auto const& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool logged(child_result const& run, int flag, std::string const& text) {
    return run.output.find("log " + std::to_string(flag) + " " + text + "\n") != std::string::npos;
}

// What minidump_stackwalk says of a dump.
struct walked_thread {
    bool crashed = false;
    std::vector<std::string> frame_modules;  // module of each frame, in order
};

struct stack_walk {
    std::string crash_reason;
    std::vector<walked_thread> threads;
    std::vector<std::string> module_lines;
    std::string text;
};

stack_walk walk_stacks(fs::path const& dump) {
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(60000);
    child_result const run = run_child(minidump_tools + "/minidump_stackwalk", {dump.string()}, options);
    EXPECT_TRUE(run.finished_in_time);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    stack_walk walk;
    walk.text = run.output;
    std::istringstream lines(run.output);
    std::regex const thread_line(R"(^Thread \d+( \(crashed\))?$)");
    std::regex const frame_line(R"(^ ?\d+  (\S+))");
    bool in_modules = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line.rfind("Crash reason:", 0) == 0) {
            walk.crash_reason = line.substr(std::string("Crash reason:").size());
        } else if (std::regex_match(line, match, thread_line)) {
            walk.threads.push_back({match[1].matched, {}});
        } else if (line.rfind("Loaded modules:", 0) == 0) {
            in_modules = true;
        } else if (in_modules && line.rfind("0x", 0) == 0) {
            walk.module_lines.push_back(line);
        } else if (!walk.threads.empty() && !in_modules && std::regex_search(line, match, frame_line)) {
            walk.threads.back().frame_modules.push_back(match[1]);
        }
    }
    return walk;
}

int minidump_dump_status(fs::path const& dump) {
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(60000);
    return run_child(minidump_tools + "/minidump_dump", {dump.string()}, options).exit_code;
}

// The reader's line for a module, which lists them by address.
std::string module_line(stack_walk const& walk, std::string const& name) {
    for (auto const& line : walk.module_lines) {
        if (line.find("  " + name + "  ") != std::string::npos) {
            return line;
        }
    }
    return "";
}

// Both readers take the dump; the crash reason is the signal; every thread
// has a context (a frame 0), and the crashed one faulted in the driver.
void expect_readable_dump(fs::path const& dump, std::string const& signal_name, bool fault_in_driver = true,
                          std::size_t minimum_threads = 1) {
    ASSERT_TRUE(fs::exists(dump)) << dump;
    EXPECT_EQ(minidump_dump_status(dump), 0);
    stack_walk const walk = walk_stacks(dump);
    EXPECT_EQ(walk.crash_reason.rfind("  " + signal_name, 0), 0u) << walk.text;
    EXPECT_GE(walk.threads.size(), minimum_threads) << walk.text;
    int crashed = 0;
    for (auto const& thread : walk.threads) {
        EXPECT_FALSE(thread.frame_modules.empty()) << "a thread without context\n" << walk.text;
        if (thread.crashed) {
            ++crashed;
            if (fault_in_driver && !thread.frame_modules.empty()) {
                EXPECT_EQ(thread.frame_modules.front(), "crash_driver") << walk.text;
            }
        }
    }
    EXPECT_EQ(crashed, 1) << walk.text;
    EXPECT_NE(module_line(walk, "crash_driver").find("(main)"), std::string::npos) << walk.text;
}

// A module's GNU build id, read from its file, as lower-case hex.
std::string build_id_of(fs::path const& elf_file) {
    std::string const bytes = read_file(elf_file);
    std::string const note_header("\x04\x00\x00\x00\x14\x00\x00\x00\x03\x00\x00\x00GNU\x00", 16);
    std::size_t const at = bytes.find(note_header);
    std::string text;
    for (std::size_t i = 0; at != std::string::npos && i < 20; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[at + note_header.size() + i]));
        text += hex;
    }
    return text;
}

// The identifiers minidump_dump reads for the module loaded from `file`:
// the code identifier (the build id) and the debug identifier that symbol
// files are looked up by (its first 16 bytes as a GUID, then age 0).
std::pair<std::string, std::string> module_identifiers(fs::path const& dump, fs::path const& file) {
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(60000);
    std::string const text = run_child(minidump_tools + "/minidump_dump", {dump.string()}, options).output;
    std::size_t const module = text.find("(code_file)                     = \"" + file.string() + "\"");
    std::regex const code(R"re(\(code_identifier\)\s+= "([0-9a-f]*)")re");
    std::regex const debug(R"re(\(debug_identifier\)\s+= "([0-9A-F]*)")re");
    std::smatch code_match;
    std::smatch debug_match;
    if (module == std::string::npos) {
        return {};
    }
    std::string const rest = text.substr(module);
    std::regex_search(rest, code_match, code);
    std::regex_search(rest, debug_match, debug);
    return {code_match[1], debug_match[1]};
}

std::string guid_form(std::string const& build_id) {
    int const order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    for (int index : order) {
        for (char c : build_id.substr(static_cast<std::size_t>(index) * 2, 2)) {
            text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return text + "0";
}

class CrashHandlerTest : public ::testing::Test {
protected:
    scratch_dir scratch;
    fs::path const dumps = scratch.path() / "dumps" / "nested";
    fs::path const side = scratch.path() / "side" / "files";
    fs::path const work = scratch.path() / "work";

    void SetUp() override { fs::create_directories(work); }
};

struct own_handler_case {
    char const* scenario;
    std::size_t minimum_threads;
    std::chrono::milliseconds setup{0};  // before the fault, see run_driver
};

void PrintTo(own_handler_case const& value, std::ostream* out) { *out << value.scenario; }

class OwnHandlerCrash : public CrashHandlerTest, public ::testing::WithParamInterface<own_handler_case> {};

// A crash that reaches the library's own handler: only the dump, the
// process ends by the crash signal, every thread is in the dump.
TEST_P(OwnHandlerCrash, LeavesOnlyTheDumpAndEndsByTheSignal) {
    child_result const run =
        run_driver({GetParam().scenario, dumps.string(), side.string()}, work.string(), {}, GetParam().setup);
    ASSERT_TRUE(run.finished_in_time) << run.output;
    expect_crash_within_deadline(run);
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_EQ(run.output.find("driver survived"), std::string::npos);
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_FALSE(fs::exists(side)) << "no side files on this path";
    EXPECT_EQ(mode_of(dumps), 0700u);
    EXPECT_EQ(mode_of(dumps.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dumps / "UE4Minidump.dmp"), 0600u);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, GetParam().minimum_threads);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OwnHandlerCrash,
                         ::testing::Values(own_handler_case{"main", 1}, own_handler_case{"worker", 2},
                                           own_handler_case{"overflow", 2},
                                           // the dump is not written on the host's small signal stack
                                           own_handler_case{"small-signal-stack", 2},
                                           // twenty threads fault at once, plus the main thread
                                           own_handler_case{"together", 21},
                                           // the host's log callback faults, also while crash lines go out
                                           own_handler_case{"log-fault", 1},
                                           // more threads than the dump has room for, the crashed one last
                                           own_handler_case{"crowd", 1000, std::chrono::milliseconds{60000}}),
                         [](auto const& info) {
                             std::string name = info.param.scenario;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What the crash path may take of the stack it is entered on, beside the
// kernel's signal frame: an 8 KiB signal stack must do where that frame is
// large (AVX-512 state), and 16 KiB threads must do without one.
constexpr long entry_stack_bound = 3 * 1024;

struct small_stack_case {
    char const* scenario;
    char const* argument;
};

void PrintTo(small_stack_case const& value, std::ostream* out) { *out << value.scenario << " " << value.argument; }

class SmallStackCrash : public CrashHandlerTest, public ::testing::WithParamInterface<small_stack_case> {};

// "driver crash path stack <bytes>", or -1 when the driver did not say.
long crash_path_stack_used(child_result const& run) {
    std::smatch match;
    if (!std::regex_search(run.output, match, std::regex("driver crash path stack (-?\\d+)"))) {
        return -1;
    }
    return std::stol(match[1]);
}

TEST_P(SmallStackCrash, TheDumpIsWholeAndTheCrashPathTakesLittleOfTheStack) {
    child_result const run =
        run_driver({GetParam().scenario, dumps.string(), side.string(), GetParam().argument}, work.string());
    if (run.exit_code == 77) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_TRUE(logged(run, 4, "dumping callback success")) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
    if (std::string(GetParam().scenario) == "host-signal-stack") {
        long const used = crash_path_stack_used(run);
        EXPECT_GT(used, 0) << run.output;
        EXPECT_LE(used, entry_stack_bound) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, SmallStackCrash,
                         ::testing::Values(
                             // the host's 8 KiB signal stack on its main thread
                             small_stack_case{"host-signal-stack", "own"},
                             small_stack_case{"host-signal-stack", "hook"},
                             // a 16 KiB thread without a signal stack
                             small_stack_case{"small-thread", ""}),
                         [](auto const& info) {
                             std::string name = info.param.scenario;
                             name += *info.param.argument != '\0' ? std::string("_") + info.param.argument : "";
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A sandbox that forbids ptrace: the crashing thread writes a dump of
// itself alone, and says so, and why, once the files are written.
TEST_F(CrashHandlerTest, WhereTracingIsRefusedTheDumpHoldsTheCrashingThread) {
    child_result const run = run_driver({"untraceable", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV);
    EXPECT_TRUE(logged(run, 2,
                       "Could not stop the other threads of the process (tracing refused: Operation not permitted); "
                       "the minidump holds the crashing thread only"))
        << run.output;
    EXPECT_LT(run.output.find("the minidump holds the crashing thread only"),
              run.output.find("log 2 dumping callback incomplete"));
    EXPECT_EQ(run.output.find("dumping callback success"), std::string::npos) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
    EXPECT_EQ(walk_stacks(dumps / "UE4Minidump.dmp").threads.size(), 1u);
}

TEST_F(CrashHandlerTest, EveryCrashSignalGivesADumpAndEndsTheProcessByIt) {
    std::pair<char const*, int> const signals[] = {
        {"SIGABRT", SIGABRT}, {"SIGFPE", SIGFPE}, {"SIGILL", SIGILL}, {"SIGTRAP", SIGTRAP}, {"SIGBUS", SIGBUS}};
    for (auto const& [name, number] : signals) {
        SCOPED_TRACE(name);
        fs::remove_all(dumps);
        child_result const run = run_driver({"signal", dumps.string(), "-", name}, work.string());
        ASSERT_TRUE(run.finished_in_time) << run.output;
        EXPECT_EQ(run.end_signal, number) << run.output;
        EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
        expect_readable_dump(dumps / "UE4Minidump.dmp", name, false);
    }
}

// The host's crash hook: the two side files in the crash folder setting,
// the dump in the handler's own folder, both created with their parents.
TEST_F(CrashHandlerTest, HostHookWritesTheSideFilesAndTheDumpIntoTwoFolders) {
    child_result const run = run_driver({"hook", dumps.string(), side.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver handled 1\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV);

    EXPECT_EQ(names_in(side), (std::vector<std::string>{"DxDiagOutput.txt", "additional_info.json"}));
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_EQ(read_file(side / "additional_info.json"), expected_additional_info);
    // Gathering never ran: the report is empty and says so in the log.
    EXPECT_EQ(read_file(side / "DxDiagOutput.txt"), "");
    EXPECT_TRUE(logged(run, 1, "Failure to dump hardware info with code 47")) << run.output;
    EXPECT_TRUE(logged(run, 4, "dumping callback success")) << run.output;
    for (fs::path const& file : {side / "additional_info.json", side / "DxDiagOutput.txt", dumps / "UE4Minidump.dmp"}) {
        EXPECT_EQ(mode_of(file), 0600u) << file;
    }
    EXPECT_EQ(mode_of(side), 0700u);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

TEST_F(CrashHandlerTest, HostHookAfterGatheringWritesTheSystemSectionNextToTheDump) {
    child_result const run = run_driver({"gathered-hook", dumps.string(), dumps.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver handled 1\n"), std::string::npos) << run.output;
    EXPECT_EQ(names_in(dumps),
              (std::vector<std::string>{"DxDiagOutput.txt", "UE4Minidump.dmp", "additional_info.json"}));
    std::string const report = read_file(dumps / "DxDiagOutput.txt");
    EXPECT_EQ(report.rfind("------\nSystem\n------\n", 0), 0u) << report;
    EXPECT_NE(report.find("\n                Operating System: "), std::string::npos) << report;
    EXPECT_EQ(run.output.find("Failure to dump hardware info"), std::string::npos);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// A folder setting with a trailing solidus still holds the files itself;
// without the shared-memory module only the additional information is
// missing.
TEST_F(CrashHandlerTest, SideFilesLandInTheFolderWhateverItsFormAndWithoutTheFields) {
    child_result const slashed = run_driver({"hook", dumps.string(), side.string() + "/"}, work.string());
    ASSERT_TRUE(slashed.finished_in_time) << slashed.output;
    EXPECT_EQ(names_in(side), (std::vector<std::string>{"DxDiagOutput.txt", "additional_info.json"}));
    EXPECT_EQ(read_file(side / "additional_info.json"), expected_additional_info);

    fs::remove_all(side);
    fs::remove_all(dumps);
    child_result const bare = run_driver({"bare-hook", dumps.string(), side.string()}, work.string());
    ASSERT_TRUE(bare.finished_in_time) << bare.output;
    EXPECT_NE(bare.output.find("driver handled 1\n"), std::string::npos) << bare.output;
    EXPECT_EQ(names_in(side), std::vector<std::string>{"DxDiagOutput.txt"});
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// Files already in the folders: an earlier dump is replaced; a report with
// a wider mode is narrowed; a planted symbolic link is not followed.
TEST_F(CrashHandlerTest, EarlierFilesAreReplacedAndLinksNotFollowed) {
    fs::create_directories(dumps);
    fs::create_directories(side);
    scratch_dir::write_file(dumps / "UE4Minidump.dmp", "an earlier dump");
    scratch_dir::write_file(side / "DxDiagOutput.txt", "an earlier report");
    chmod((side / "DxDiagOutput.txt").c_str(), 0644);
    fs::path const elsewhere = scratch.path() / "elsewhere.txt";
    scratch_dir::write_file(elsewhere, "untouched");
    fs::create_symlink(elsewhere, side / "additional_info.json");

    child_result const run = run_driver({"hook", dumps.string(), side.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(read_file(dumps / "UE4Minidump.dmp").substr(0, 4), "MDMP");
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_EQ(read_file(side / "DxDiagOutput.txt"), "");
    EXPECT_EQ(mode_of(side / "DxDiagOutput.txt"), 0600u);
    EXPECT_EQ(read_file(elsewhere), "untouched");
    EXPECT_FALSE(fs::is_symlink(side / "additional_info.json"));
    EXPECT_EQ(read_file(side / "additional_info.json"), expected_additional_info);
}

// Hard links planted at the three names, to files outside the folders: the
// files keep their content and mode, the names get the new files.
TEST_F(CrashHandlerTest, HardLinksPlantedAtTheNamesAreReplacedNotWrittenThrough) {
    fs::path const outside = scratch.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(dumps);
    fs::create_directories(side);
    std::pair<fs::path, char const*> const names[] = {
        {side, "additional_info.json"}, {side, "DxDiagOutput.txt"}, {dumps, "UE4Minidump.dmp"}};
    for (auto const& [folder, name] : names) {
        scratch_dir::write_file(outside / name, std::string("precious ") + name);
        chmod((outside / name).c_str(), 0644);
        fs::create_hard_link(outside / name, folder / name);
    }

    child_result const run = run_driver({"hook", dumps.string(), side.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    int changed = 0;
    for (auto const& [folder, name] : names) {
        SCOPED_TRACE(name);
        bool const kept = read_file(outside / name) == std::string("precious ") + name &&
                          mode_of(outside / name) == 0644u && fs::hard_link_count(outside / name) == 1;
        EXPECT_TRUE(kept);
        changed += kept ? 0 : 1;
        EXPECT_EQ(mode_of(folder / name), 0600u);
    }
    std::cout << "files outside the folders changed through a link: " << changed << " of 3\n";
    EXPECT_EQ(read_file(side / "additional_info.json"), expected_additional_info);
    EXPECT_EQ(read_file(side / "DxDiagOutput.txt"), "");
    EXPECT_EQ(names_in(side), (std::vector<std::string>{"DxDiagOutput.txt", "additional_info.json"}));
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// What a crash under a full disk or a file-size limit must leave: the
// process ends by its crash signal; the dump is there, not cut (then its log
// says whether it holds every thread), or is gone with its temporary file;
// the log names the real reason, never thread tracing.
void expect_whole_dump_or_none(child_result const& run, fs::path const& dumps, std::string const& reason,
                               bool through_hook = true) {
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_EQ(run.output.find("driver handled 1\n") != std::string::npos, through_hook) << run.output;
    EXPECT_NE(run.output.find(reason), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Could not stop the other threads"), std::string::npos) << run.output;
    std::vector<std::string> const names = names_in(dumps);
    if (names.empty()) {
        EXPECT_TRUE(logged(run, 4, "dumping callback failed")) << run.output;
        EXPECT_FALSE(logged(run, 4, "dumping callback success")) << run.output;
    } else {
        EXPECT_EQ(names, std::vector<std::string>{"UE4Minidump.dmp"});
        bool const crashing_thread_only = run.output.find("the minidump holds the crashing thread only") != std::string::npos;
        EXPECT_TRUE(logged(run, crashing_thread_only ? 2 : 4,
                           crashing_thread_only ? "dumping callback incomplete" : "dumping callback success"))
            << run.output;
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
    }
}

// The thread sanitizer maps so much memory that even the dump of the
// crashing thread alone passes 100 KiB (its maps stream nears 50 KiB).
#if defined(__SANITIZE_THREAD__)
constexpr bool one_thread_dump_fits_in_100_kib = false;
#else
constexpr bool one_thread_dump_fits_in_100_kib = true;
#endif

// Under RLIMIT_FSIZE a write past the limit raises SIGXFSZ, whose default
// action ends the process: the crash must still end by its own signal, on
// either path, though the crash path holds signals while it writes and the
// kernel keeps a held signal pending even while it is ignored. 100 KiB holds
// the dump of the crashing thread but not that of all ten; 16 KiB holds
// neither.
class FileSizeLimit : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(FileSizeLimit, NeverEndsTheProcessNorLeavesACutDump) {
    bool const through_hook = std::string(GetParam()) == "busy-hook";
    for (int const limit : {100 * 1024, 16 * 1024}) {
        SCOPED_TRACE(limit);
        fs::remove_all(dumps);
        fs::remove_all(side);
        child_result const run = run_driver({GetParam(), dumps.string(), side.string()}, work.string(),
                                            {"CRASH_DRIVER_FILE_SIZE_LIMIT=" + std::to_string(limit)});
        ASSERT_TRUE(run.finished_in_time) << run.output;
        std::cout << GetParam() << ", limit " << limit << ": exit signal " << run.end_signal << ", status "
                  << run.exit_code << ", files left " << names_in(dumps).size() << "\n";
        expect_whole_dump_or_none(run, dumps, "File too large", through_hook);
        if (through_hook) {
            EXPECT_EQ(names_in(side), (std::vector<std::string>{"DxDiagOutput.txt", "additional_info.json"}));
        } else {
            EXPECT_FALSE(fs::exists(side));
        }
        if (limit == 100 * 1024) {
            bool const left = fs::exists(dumps / "UE4Minidump.dmp");
            EXPECT_TRUE(left || !one_thread_dump_fits_in_100_kib) << run.output;
            if (left) {
                EXPECT_LE(fs::file_size(dumps / "UE4Minidump.dmp"), static_cast<std::uintmax_t>(limit));
                EXPECT_EQ(walk_stacks(dumps / "UE4Minidump.dmp").threads.size(), 1u);
            }
        } else {
            EXPECT_TRUE(names_in(dumps).empty()) << run.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FileSizeLimit, ::testing::Values("busy", "busy-hook"),
                         [](auto const& info) { return std::string(info.param) == "busy" ? "own" : "hook"; });

// A small file system that fills up while the dump is written.
class FullFileSystem : public CrashHandlerTest {
protected:
    fs::path const small = scratch.path() / "small";

    void SetUp() override {
        CrashHandlerTest::SetUp();
        fs::create_directories(small);
        // A mount namespace of this test process alone: the mount goes with it.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << std::strerror(errno)
                         << "): needs CAP_SYS_ADMIN and mount namespaces";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            umount2(small.c_str(), MNT_DETACH);
        }
    }

private:
    bool mounted_ = false;
};

TEST_F(FullFileSystem, ADumpCutShortIsAFailedDumpAndSaysWhy) {
    fs::path const small_dumps = small / "dumps";
    child_result const run = run_driver({"busy-hook", small_dumps.string(), small.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    std::cout << "64 KiB tmpfs: exit signal " << run.end_signal << ", files left " << names_in(small_dumps).size()
              << (fs::exists(small_dumps / "UE4Minidump.dmp")
                      ? ", dump of " + std::to_string(fs::file_size(small_dumps / "UE4Minidump.dmp")) + " bytes"
                      : std::string())
              << "\n";
    expect_whole_dump_or_none(run, small_dumps, "No space left on device");
}

// A folder in the way of the fixed name: the dump keeps the name it was
// written under, and the callback still counts it as handled.
TEST_F(CrashHandlerTest, ADumpThatCannotTakeItsFixedNameKeepsItsOwn) {
    fs::create_directories(dumps / "UE4Minidump.dmp");
    scratch_dir::write_file(dumps / "UE4Minidump.dmp" / "keep", "not empty");

    child_result const run = run_driver({"main", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV);
    std::vector<std::string> const names = names_in(dumps);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "UE4Minidump.dmp");
    std::string const own_name = names[1];
    EXPECT_TRUE(std::regex_match(own_name, std::regex(R"(crash-\d+-\d+-\d+\.dmp)"))) << own_name;
    EXPECT_TRUE(logged(run, 2,
                       "Failed to move minidump from: " + (dumps / own_name).string() + " to " +
                           (dumps / "UE4Minidump.dmp").string() + "; reason: Is a directory"))
        << run.output;
    EXPECT_LT(run.output.find("Failed to move minidump"), run.output.find("log 4 dumping callback success"));
    expect_readable_dump(dumps / own_name, "SIGSEGV");
}

// A file where the folder should be: the install says so, and the crash
// says why there is no dump.
TEST_F(CrashHandlerTest, AFolderThatCannotBeMadeIsNamedAtInstallAndAtTheCrash) {
    fs::path const blocked = scratch.path() / "a-file" / "dumps";
    scratch_dir::write_file(scratch.path() / "a-file", "in the way");
    child_result const run = run_driver({"main", blocked.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV);
    std::string const install_line = "Failed to create crash folder: " + blocked.string() + "; reason: Not a directory";
    std::string const crash_line = "The minidump could not be created in " + blocked.string() + ": Not a directory";
    EXPECT_TRUE(logged(run, 2, install_line)) << run.output;
    EXPECT_TRUE(logged(run, 1, crash_line)) << run.output;
    EXPECT_LT(run.output.find(install_line), run.output.find(crash_line));
    EXPECT_LT(run.output.find(crash_line), run.output.find("log 4 dumping callback failed"));
}

TEST_F(CrashHandlerTest, WithoutACrashFolderTheSideFilesAreSkippedNotWrittenElsewhere) {
    child_result const run = run_driver({"hook", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver handled 1\n"), std::string::npos);
    EXPECT_TRUE(names_in(work).empty());
    EXPECT_FALSE(fs::exists("/additional_info.json"));
    EXPECT_TRUE(logged(run, 2, "No crash folder set: additional_info.json and DxDiagOutput.txt are not written"))
        << run.output;
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
}

// The environment and the command line carry keys and passwords.
TEST_F(CrashHandlerTest, SecretsOfTheEnvironmentAndCommandLineStayOutOfTheDump) {
    std::string const secret = "CorvelinSecret-7f3a9c1e5b2d";
    for (char const* scenario : {"main", "hook"}) {
        SCOPED_TRACE(scenario);
        fs::remove_all(dumps);
        child_result const run = run_driver({scenario, dumps.string(), side.string(), "--api-key=" + secret},
                                            work.string(), {"STUDIO_API_KEY=" + secret});
        ASSERT_TRUE(run.finished_in_time) << run.output;
        std::string const dump = read_file(dumps / "UE4Minidump.dmp");
        ASSERT_GT(dump.size(), 1000u);
        EXPECT_EQ(dump.find(secret), std::string::npos);
        EXPECT_EQ(dump.find("STUDIO_API_KEY"), std::string::npos);
    }
}

// A random text of the given size, different for every run, that nothing
// else in the process holds.
std::string secret_text(std::size_t size, int run, int which = 0) {
    std::string const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937_64 random(size * 7919 + static_cast<std::size_t>(run) * 104729 + static_cast<std::size_t>(which));
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += alphabet[random() % alphabet.size()];
    }
    return text;
}

// The longest run of 8 or more consecutive bytes of `secret` that `bytes`
// holds anywhere; 0 when there is none.
std::size_t longest_secret_run(std::string const& bytes, std::string const& secret) {
    constexpr std::size_t shortest = 8;
    if (secret.size() < shortest) {
        return 0;
    }
    std::unordered_set<std::string_view> windows;
    for (std::size_t i = 0; i + shortest <= secret.size(); ++i) {
        windows.insert(std::string_view(secret).substr(i, shortest));
    }
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i + shortest <= bytes.size(); ++i) {
        run = windows.count(std::string_view(bytes).substr(i, shortest)) != 0 ? run + 1 : 0;
        longest = run != 0 && run + shortest - 1 > longest ? run + shortest - 1 : longest;
    }
    return longest;
}

struct secret_scan {
    std::size_t longest_run = 0;
    std::string where;
};

// The longest run of any of the secrets in any of the crash's files.
secret_scan scan_crash_files(std::vector<fs::path> const& files, std::vector<std::string> const& secrets) {
    secret_scan found;
    for (fs::path const& file : files) {
        std::string const bytes = read_file(file);
        for (std::string const& secret : secrets) {
            std::size_t const run = longest_secret_run(bytes, secret);
            if (run > found.longest_run) {
                found = {run, std::to_string(run) + " bytes of " + secret + " in " + file.string()};
            }
        }
    }
    return found;
}

// Each crash test starts the host again and again; under a sanitizer a
// start costs many times as much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int secret_runs = 3;
#else
constexpr int secret_runs = 10;
#endif

class SecretsInTheDump : public CrashHandlerTest, public ::testing::WithParamInterface<std::size_t> {};

// The host's only copy of the key is wiped once the library has it; three
// host threads keep sending updates and a session start is in flight, all
// through a proxy with credentials, when the host's hook reports a crash.
// Not even a part of 8 bytes of what the library copied onto its threads'
// stacks and into their registers may reach the files.
TEST_P(SecretsInTheDump, NoRunOfEightBytesOfTheApiKeyOrProxyCredentialsReachesTheFiles) {
    corvelin::test::loopback_http_server backend;
    backend.keep_requests(false);
    backend.answer_by_default({500, {}, "{}"});
    int with_fragments = 0;
    std::size_t longest = 0;
    for (int run = 0; run < secret_runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(dumps);
        fs::remove_all(side);
        std::string const key = secret_text(GetParam(), run);
        std::string const password = secret_text(GetParam(), run, 1);
        std::string const credentials = "corvuser:" + password;
        std::string const proxy = "http://" + credentials + "@127.0.0.1:" + std::to_string(backend.port());
        child_result const run_result =
            run_driver({"secrets", dumps.string(), side.string(), key, backend.base_url(), proxy}, work.string());
        ASSERT_TRUE(run_result.finished_in_time) << run_result.output;
        EXPECT_NE(run_result.output.find("driver handled 1\n"), std::string::npos) << run_result.output;
        EXPECT_EQ(run_result.end_signal, SIGSEGV) << run_result.output;
        secret_scan const found = scan_crash_files(
            {dumps / "UE4Minidump.dmp", side / "additional_info.json", side / "DxDiagOutput.txt"}, {key, credentials});
        EXPECT_EQ(found.longest_run, 0u) << found.where;
        with_fragments += found.longest_run != 0 ? 1 : 0;
        longest = std::max(longest, found.longest_run);
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 4);
    }
    std::cout << GetParam() << " characters: runs of 8 or more secret bytes in " << with_fragments << " of "
              << secret_runs << " crashes, the longest " << longest << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(KeySizes, SecretsInTheDump, ::testing::Values(12, 20, 32, 1024),
                         [](auto const& info) { return "key" + std::to_string(info.param); });

// One host thread sets key A, B, A, ... while three send: requests made with
// the key just replaced are still in flight at the crash.
TEST_F(CrashHandlerTest, AKeyReplacedWhileItsRequestsAreInFlightStaysBlanked) {
    corvelin::test::loopback_http_server backend;
    backend.keep_requests(false);
    backend.answer_by_default({500, {}, "{}"});
    for (std::size_t const size : {20, 1024}) {
        int with_fragments = 0;
        for (int run = 0; run < secret_runs; ++run) {
            SCOPED_TRACE(std::to_string(size) + " characters, run " + std::to_string(run));
            fs::remove_all(dumps);
            fs::remove_all(side);
            std::string const first = secret_text(size, run, 2);
            std::string const second = secret_text(size, run, 3);
            std::string const proxy =
                "http://corvuser:" + secret_text(20, run, 4) + "@127.0.0.1:" + std::to_string(backend.port());
            child_result const run_result = run_driver(
                {"secrets", dumps.string(), side.string(), first, backend.base_url(), proxy, second}, work.string());
            ASSERT_TRUE(run_result.finished_in_time) << run_result.output;
            EXPECT_EQ(run_result.end_signal, SIGSEGV) << run_result.output;
            secret_scan const found = scan_crash_files(
                {dumps / "UE4Minidump.dmp", side / "additional_info.json", side / "DxDiagOutput.txt"},
                {first, second});
            EXPECT_EQ(found.longest_run, 0u) << found.where;
            with_fragments += found.longest_run != 0 ? 1 : 0;
            expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 5);
        }
        std::cout << size << "-character keys set by turns: runs of 8 or more key bytes in " << with_fragments
                  << " of " << secret_runs << " crashes\n";
    }
}

// The crashed thread as minidump_stackwalk shows it: its frames (module and
// offset, how each was found) and the registers of its first frame.
struct crashed_thread_view {
    std::vector<std::string> frames;
    std::map<std::string, std::string> registers;
};

crashed_thread_view crashed_thread_of(fs::path const& dump) {
    stack_walk const walk = walk_stacks(dump);
    crashed_thread_view view;
    std::istringstream lines(walk.text);
    std::regex const frame_line(R"(^ ?(\d+)  (.*)$)");
    std::regex const register_pair(R"((\w+) = (0x[0-9a-f]+))");
    bool in_crashed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Thread ", 0) == 0) {
            in_crashed = line.find("(crashed)") != std::string::npos;
            continue;
        }
        if (!in_crashed) {
            continue;
        }
        if (line.empty()) {
            break;
        }
        std::smatch match;
        if (std::regex_match(line, match, frame_line)) {
            view.frames.push_back(match[2]);
        } else if (line.find("Found by:") != std::string::npos) {
            view.frames.back() += " |" + line;
        } else if (view.frames.size() == 1) {
            for (std::sregex_iterator it(line.begin(), line.end(), register_pair), end; it != end; ++it) {
                view.registers[(*it)[1]] = (*it)[2];
            }
        }
    }
    return view;
}

// The general registers the host's hook received ("driver register ...").
std::map<std::string, std::string> registers_at_fault(child_result const& run) {
    std::map<std::string, std::string> registers;
    std::regex const line(R"(driver register (\w+) 0x([0-9a-f]+))");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), line), end; it != end; ++it) {
        std::ostringstream value;
        value << "0x" << std::setw(16) << std::setfill('0') << (*it)[2].str();
        registers[(*it)[1]] = value.str();
    }
    return registers;
}

// A key of 1 or 3 bytes is not looked for on its own: it would blank those
// bytes wherever they stand. Without address randomisation the driver's
// code addresses hold "UUU" (0x555555...), so such a key would hit the
// instruction pointer and every return address into the driver. The run
// without the key gets the same arguments, so its stack is laid out alike.
TEST_F(CrashHandlerTest, AKeyShorterThanEightBytesLeavesTheCrashedThreadAsItIs) {
    for (std::string const key : {"U", "UUU"}) {
        std::vector<std::string> frames[2];
        for (char const* use : {"off", "set"}) {
            SCOPED_TRACE("key \"" + key + "\" " + use);
            fs::remove_all(dumps);
            child_result const run = run_driver({"keyed-hook", dumps.string(), "-", key, use}, work.string(),
                                                {"CRASH_DRIVER_NO_ASLR=1"});
            ASSERT_TRUE(run.finished_in_time) << run.output;
            ASSERT_EQ(run.end_signal, SIGSEGV) << run.output;
            crashed_thread_view const view = crashed_thread_of(dumps / "UE4Minidump.dmp");
            std::map<std::string, std::string> const at_fault = registers_at_fault(run);
            ASSERT_EQ(at_fault.size(), 17u) << run.output;
            for (auto const& [name, value] : at_fault) {
                EXPECT_EQ(view.registers.count(name) != 0 ? view.registers.at(name) : "missing", value) << name;
            }
            frames[use == std::string("set")] = view.frames;
        }
        std::cout << "key \"" << key << "\": " << frames[1].size() << " frames of the crashed thread, "
                  << frames[0].size() << " without it\n";
        EXPECT_GE(frames[0].size(), 2u);
        EXPECT_EQ(frames[1], frames[0]);
    }
}

// What a dump holds, as its readers see it.
struct dump_contents {
    std::size_t threads = 0;
    std::size_t modules = 0;
    std::size_t crashed_thread_frames = 0;
    std::string crashed_thread_top_module;
    std::vector<std::uint64_t> stack_sizes;  // of each thread, in bytes
};

std::ostream& operator<<(std::ostream& out, dump_contents const& dump) {
    std::uint64_t smallest = dump.stack_sizes.empty() ? 0 : dump.stack_sizes.front();
    for (std::uint64_t size : dump.stack_sizes) {
        smallest = std::min(smallest, size);
    }
    return out << dump.threads << " threads, " << dump.modules << " modules, crashed thread " << dump.crashed_thread_frames
               << " frames (top in \"" << dump.crashed_thread_top_module << "\"), smallest stack " << smallest << " bytes";
}

dump_contents contents_of(fs::path const& dump) {
    dump_contents contents;
    stack_walk const walk = walk_stacks(dump);
    contents.threads = walk.threads.size();
    contents.modules = walk.module_lines.size();
    for (auto const& thread : walk.threads) {
        if (thread.crashed) {
            contents.crashed_thread_frames = thread.frame_modules.size();
            contents.crashed_thread_top_module = thread.frame_modules.empty() ? "" : thread.frame_modules.front();
        }
    }
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(60000);
    std::string const text = run_child(minidump_tools + "/minidump_dump", {dump.string()}, options).output;
    std::regex const stack_size(R"(\n  stack\.memory\.data_size\s+= (0x[0-9a-f]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), stack_size), end; it != end; ++it) {
        contents.stack_sizes.push_back(std::stoull((*it)[1].str(), nullptr, 16));
    }
    return contents;
}

// A machine that takes from the crash path something it usually has.
struct degraded_machine {
    char const* name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;  // the driver's scenario and what follows the folders
    char const* driver_finding;          // the driver's line that the machine is as named
    // Whole: every thread and the modules; else the log lines that say
    // what the dump lacks and why.
    std::vector<std::string> lacking;
    bool stacks = true;
};

void PrintTo(degraded_machine const& value, std::ostream* out) { *out << value.name; }

class DegradedMachine : public CrashHandlerTest, public ::testing::WithParamInterface<degraded_machine> {};

// The driver has eight idle threads besides the faulting main thread. A
// variable of the environment must stay out of the dump on every machine;
// what the dump cannot hold, the log says, with the reason; "dumping
// callback success" only for a whole dump.
TEST_P(DegradedMachine, TheDumpIsWholeOrSaysWhatItLacksAndWhy) {
    degraded_machine const& machine = GetParam();
    std::string const secret = "CorvelinEnvSecret-5e8d2c7a91";
    std::vector<std::string> arguments{machine.arguments.front(), dumps.string(), side.string()};
    arguments.insert(arguments.end(), machine.arguments.begin() + 1, machine.arguments.end());
    std::vector<std::string> environment = machine.environment;
    environment.push_back("STUDIO_API_KEY=" + secret);
    child_result const run = run_driver(arguments, work.string(), environment);
    ASSERT_TRUE(run.finished_in_time) << run.output;
    if (run.exit_code == 77) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_NE(run.output.find(machine.driver_finding), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    ASSERT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"}) << run.output;
    EXPECT_EQ(minidump_dump_status(dumps / "UE4Minidump.dmp"), 0);
    dump_contents const dump = contents_of(dumps / "UE4Minidump.dmp");
    bool const secret_in_dump = read_file(dumps / "UE4Minidump.dmp").find(secret) != std::string::npos;
    std::cout << machine.name << ": " << dump << "; environment value in the dump: " << (secret_in_dump ? "yes" : "no")
              << "\n";
    EXPECT_FALSE(secret_in_dump);
    ASSERT_EQ(dump.stack_sizes.size(), dump.threads);
    for (std::uint64_t size : dump.stack_sizes) {
        EXPECT_EQ(size > 0, machine.stacks) << "stack of " << size << " bytes\n" << run.output;
    }
    if (machine.lacking.empty()) {
        EXPECT_TRUE(logged(run, 4, "dumping callback success")) << run.output;
        EXPECT_EQ(run.output.find("dumping callback incomplete"), std::string::npos) << run.output;
        // The thread sanitizer runs a thread of its own.
        EXPECT_GE(dump.threads, 9u);
        EXPECT_GE(dump.crashed_thread_frames, 2u);
        EXPECT_EQ(dump.crashed_thread_top_module, "crash_driver");
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 9);
    } else {
        for (std::string const& line : machine.lacking) {
            std::smatch found;
            EXPECT_TRUE(std::regex_search(run.output, found, std::regex("\nlog 2 " + line + "\n"))) << line << "\n"
                                                                                                   << run.output;
            EXPECT_LT(static_cast<std::size_t>(found.position()), run.output.find("dumping callback incomplete"));
        }
        EXPECT_TRUE(logged(run, 2, "dumping callback incomplete")) << run.output;
        EXPECT_EQ(run.output.find("dumping callback success"), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, DegradedMachine,
    ::testing::Values(
        degraded_machine{"seccomp_refuses_process_vm_readv_host_hook",
                         {"CRASH_DRIVER_REFUSE_MEMORY_READS=1"},
                         {"busy-hook"},
                         "driver process_vm_readv refused",
                         {}},
        degraded_machine{"seccomp_refuses_process_vm_readv_own_handler",
                         {"CRASH_DRIVER_REFUSE_MEMORY_READS=1"},
                         {"bench", "9", "0"},
                         "driver process_vm_readv refused",
                         {}},
        // Nothing left to read memory with: the log says so.
        degraded_machine{"seccomp_refuses_every_memory_read",
                         {"CRASH_DRIVER_REFUSE_MEMORY_READS=every"},
                         {"busy-hook"},
                         "driver process_vm_readv refused",
                         {R"(The minidump holds no stack memory and no module list: the process's memory could not )"
                          R"(be read \(process_vm_readv: Operation not permitted\))"},
                         false},
        degraded_machine{"one_free_descriptor", {"CRASH_DRIVER_FREE_DESCRIPTORS=1"}, {"busy-hook"},
                         "driver descriptors free 1", {}},
        degraded_machine{"no_free_descriptor", {"CRASH_DRIVER_FREE_DESCRIPTORS=0"}, {"bench", "9", "0"},
                         "driver descriptors free 0", {}},
        // No thread list, no memory map: the crashing thread alone, its
        // stack, the environment still blanked.
        degraded_machine{"no_proc",
                         {"CRASH_DRIVER_HIDE_PROC=1"},
                         {"busy-hook"},
                         "driver no /proc",
                         {R"(Could not stop the other threads of the process \(cannot list them: /proc/\d+/task: )"
                          R"(No such file or directory\); the minidump holds the crashing thread only)",
                          R"(The minidump holds no module list and no memory map: cannot read /proc/\d+/maps: )"
                          R"(No such file or directory)"}}),
    [](auto const& info) { return std::string(info.param.name); });

// "The minidump holds <held> of the process's <had> threads ...", as
// {held, had}; {-1, -1} without that line before "dumping callback
// incomplete".
std::pair<long, long> threads_held_of(child_result const& run) {
    std::smatch match;
    std::regex const line("log 2 The minidump holds (\\d+) of the process's (\\d+) threads[^\n]*\n");
    if (!std::regex_search(run.output, match, line) ||
        run.output.find("log 2 dumping callback incomplete", static_cast<std::size_t>(match.position(0))) ==
            std::string::npos) {
        return {-1, -1};
    }
    return {std::stol(match[1]), std::stol(match[2])};
}

// A process with more threads than a dump has room for: the dump holds as
// many as fit, the crashed one among them, and says it is not the whole
// process.
TEST_F(CrashHandlerTest, ADumpThatLeavesThreadsOutSaysHowManyItHolds) {
    child_result const run =
        run_driver({"crowd", dumps.string(), "-", "1106"}, work.string(), {}, std::chrono::milliseconds{60000});
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    auto const [held, had] = threads_held_of(run);
    EXPECT_EQ(held, 1024) << run.output;
    EXPECT_GE(had, 1107) << run.output;
    EXPECT_FALSE(logged(run, 4, "dumping callback success")) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 1024);
    EXPECT_EQ(walk_stacks(dumps / "UE4Minidump.dmp").threads.size(), 1024u);
}

// A thread that cannot be stopped (held in vfork) is left out after a short
// wait; the others are all in the dump. Had the stop waited on it until the
// crashing thread gave up on the helper, the dump would hold the crashing
// thread alone: the six others tell the short wait from that.
TEST_F(CrashHandlerTest, AThreadThatCannotBeStoppedIsLeftOutQuickly) {
    child_result const run = run_driver({"stuck", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    expect_crash_within_deadline(run);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 7);
    // The thread held in vfork is the one left out.
    auto const [held, had] = threads_held_of(run);
    EXPECT_EQ(held + 1, had) << run.output;
    EXPECT_EQ(static_cast<std::size_t>(held), walk_stacks(dumps / "UE4Minidump.dmp").threads.size());
}

// Host code that the crash path runs once the dump is written (the host's
// log callback) may wait for a lock the crashed thread holds, and never
// return: the allocator's, when the game died inside free, or the sink's
// own mutex, when the fault came from inside the sink. The process still
// ends by its crash signal, 2 s after the dump at most, and the dump is whole.
// Where no thread can be started to keep the time, the lines are dropped.
struct blocked_host_code_case {
    char const* scenario;
    char const* path;  // "own": the library's handler; "hook": the host's hook calls cvl_handle_crash
    int signal;
    char const* signal_name;
    bool fault_in_driver;
    bool threads_refused = false;
};

void PrintTo(blocked_host_code_case const& value, std::ostream* out) {
    *out << value.scenario << " " << value.path << (value.threads_refused ? " without threads" : "");
}

class HostCodeThatNeverReturns : public CrashHandlerTest,
                                 public ::testing::WithParamInterface<blocked_host_code_case> {};

TEST_P(HostCodeThatNeverReturns, CannotHoldTheProcessPastTheDeadline) {
    blocked_host_code_case const& host = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (std::string(host.scenario) == "locked-heap") {
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's, whose lock this case holds";
    }
#endif
    // Host code that never returns would hold the process for good: ending
    // by itself at all, by the crash signal, is the deadline's doing. How
    // soon after the 2 s a loaded machine reaps it is not the code's to say.
    child_options options;
    options.environment = corvelin::test::sanitizer_environment();
    options.working_directory = work.string();
    options.timeout = std::chrono::seconds{30};
    if (host.threads_refused) {
        options.environment.push_back("CRASH_DRIVER_NO_THREADS=1");
    }
    std::vector<std::string> arguments{host.scenario, dumps.string(), "-"};
    if (std::string(host.path) == "hook") {
        arguments.push_back("hook");
    }
    child_result const run = run_child(driver, arguments, options);
    auto const crash_time = fault_to_end(run);
    std::cout << ::testing::PrintToString(host) << ": "
              << (run.finished_in_time && crash_time
                      ? "ended by signal " + std::to_string(run.end_signal) + " " +
                            std::to_string(crash_time->count()) + " ms after the fault"
                      : "still running " + std::to_string(options.timeout.count()) + " ms after its start")
              << "\n";
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(run.end_signal, host.signal) << run.output;
    ASSERT_TRUE(crash_time.has_value()) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", host.signal_name, host.fault_in_driver);
}

INSTANTIATE_TEST_SUITE_P(Sinks, HostCodeThatNeverReturns,
                         ::testing::Values(blocked_host_code_case{"locked-heap", "own", SIGABRT, "SIGABRT", false},
                                           blocked_host_code_case{"locked-heap", "hook", SIGABRT, "SIGABRT", false},
                                           blocked_host_code_case{"locked-sink", "own", SIGSEGV, "SIGSEGV", true},
                                           blocked_host_code_case{"locked-sink", "hook", SIGSEGV, "SIGSEGV", true},
                                           blocked_host_code_case{"locked-sink", "own", SIGSEGV, "SIGSEGV", true, true}),
                         [](auto const& info) {
                             std::string name = std::string(info.param.scenario) + "_" + info.param.path +
                                                (info.param.threads_refused ? "_without_threads" : "");
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Host code that returns in time leaves the host in charge: its hook goes
// on past the deadline, in place, and the fault then ends the process.
class HostCodeThatExits : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

// A launcher tells a crash from a quit by how the process ended: exit(0)
// in the host's log callback must not make the crash a clean exit.
TEST_P(HostCodeThatExits, TheProcessStillEndsByTheCrashSignal) {
    child_result const run =
        run_driver({GetParam(), dumps.string(), side.string()}, work.string(), {"CRASH_DRIVER_EXIT_IN_LOG=1"});
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver exits"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_EQ(run.exit_code, -1) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

INSTANTIATE_TEST_SUITE_P(Paths, HostCodeThatExits, ::testing::Values("main", "hook"),
                         named_by_text);

// The game's main thread may return from main while a worker's crash is
// being handled: the quit must neither cut the dump short nor hide the crash.
class AnotherThreadQuitting : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(AnotherThreadQuitting, WhileTheDumpIsWrittenWaitsForIt) {
    child_result const run =
        run_driver({"quit-while-dumping", dumps.string(), side.string(), GetParam()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_NE(run.output.find("driver quits"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_NE(run.output.find("dumping callback success"), std::string::npos) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

INSTANTIATE_TEST_SUITE_P(Paths, AnotherThreadQuitting, ::testing::Values("own", "hook"),
                         named_by_text);

// Several threads calling exit() at the moment a worker faults: the exit is
// undefined in POSIX and one of them may end the process with its status
// before the dump, but the crash handler stays installed all along, the
// library's finalizer running on one quitting thread while another is still
// in the teardown included. A run the crash ends has its dump.
class SeveralThreadsQuitting : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(SeveralThreadsQuitting, AsAWorkerCrashesNeverTearTheCrashHandlerDown) {
    constexpr int runs = 30;
    int ended_by_crash = 0;
    std::vector<std::string> failures;
    for (int run_index = 0; run_index < runs; ++run_index) {
        fs::remove_all(dumps);
        fs::remove_all(side);
        child_result const run =
            run_driver({"threads-quit-as-worker-crashes", dumps.string(), side.string(), GetParam(), "3"}, work.string());
        bool const handler_gone = run.output.find("uninitialized") != std::string::npos;
        bool const crash_without_dump =
            run.end_signal == SIGSEGV && !fs::exists(dumps / "UE4Minidump.dmp");
        ended_by_crash += run.end_signal == SIGSEGV ? 1 : 0;
        if (!run.finished_in_time || handler_gone || crash_without_dump ||
            (run.end_signal != 0 && run.end_signal != SIGSEGV)) {
            failures.push_back("run " + std::to_string(run_index) + ": signal " + std::to_string(run.end_signal) +
                               ", status " + std::to_string(run.exit_code) + "\n" + run.output);
        }
    }
    std::cout << GetParam() << ": " << ended_by_crash << " of " << runs << " runs ended by the crash\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs failed; first:\n"
                                  << (failures.empty() ? std::string() : failures.front());
}

INSTANTIATE_TEST_SUITE_P(Paths, SeveralThreadsQuitting, ::testing::Values("own", "hook"),
                         named_by_text);

// A report the host asks for through its hook (SIGUSR2, SIGWINCH), which
// returns: the game goes on. Should the main thread quit meanwhile, exit
// waits for the report, and then ends with its own status.
class AReportThatReturns : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(AReportThatReturns, AsTheMainThreadQuitsIsWaitedForAndTheQuitKeepsItsStatus) {
    child_result const run =
        run_driver({"quit-while-dumping", dumps.string(), side.string(), GetParam()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_NE(run.output.find("driver quits"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, 0) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("dumping callback success"), std::string::npos) << run.output;
    EXPECT_EQ(minidump_dump_status(dumps / "UE4Minidump.dmp"), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, AReportThatReturns, ::testing::Values("SIGUSR2", "SIGWINCH"),
                         named_by_text);

// A server's main thread may end (pthread_exit) while the others go on: it
// stays a zombie until the process ends, which cannot be traced and whose
// files under /proc/<pid> answer nothing. A worker's crash then still gets
// the whole dump: every live thread (the three idle ones and the worker),
// the modules, and no refusal of tracing that did not happen.
class MainThreadEnded : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(MainThreadEnded, TheDumpHoldsEveryLiveThreadAndTheModules) {
    child_result const run = run_driver({"ended-main", dumps.string(), "-", GetParam()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_NE(run.output.find("driver main thread ended\n"), std::string::npos) << run.output;
    expect_crash_within_deadline(run);
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_TRUE(logged(run, 4, "dumping callback success")) << run.output;
    EXPECT_EQ(run.output.find("dumping callback incomplete"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("tracing refused"), std::string::npos) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 4);
    stack_walk const walk = walk_stacks(dumps / "UE4Minidump.dmp");
    EXPECT_NE(module_line(walk, "crash_driver"), "") << walk.text;
    EXPECT_NE(module_line(walk, "libcorvelin-core.so"), "") << walk.text;
}

INSTANTIATE_TEST_SUITE_P(Paths, MainThreadEnded, ::testing::Values("own", "hook"),
                         named_by_text);

TEST_F(CrashHandlerTest, HostCodeThatReturnsInTimeLeavesTheHostInCharge) {
    child_result const run = run_driver({"hook", dumps.string(), "-", "linger"}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver lingered, hook in place\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// A child made with vfork shares the process's memory until its exec; its
// crash before the exec, reaped by the parent or not, must not keep the
// parent's own later crash from its dump. The child's crash takes the
// crash-dump lock in that memory; a parent that waited on it would give up
// with no dump, so the dump itself shows the lock was found free.
TEST_F(CrashHandlerTest, AVforkChildsCrashLeavesTheParentsDumpOnTime) {
    for (char const* child : {"reaped", "unreaped"}) {
        SCOPED_TRACE(child);
        fs::remove_all(dumps);
        child_result const run = run_driver({"vfork-child", dumps.string(), "-", child}, work.string());
        auto const dump_time = fault_to_stamp(run, "dump_done");
        std::cout << "vfork child " << child << ": the parent's dump "
                  << (dump_time ? std::to_string(dump_time->count()) + " ms after its fault" : std::string("missing"))
                  << ", its end "
                  << (run.finished_in_time && fault_to_end(run) ? std::to_string(fault_to_end(run)->count()) + " ms"
                                                                : std::string("not"))
                  << " after it\n";
        ASSERT_TRUE(run.finished_in_time) << run.output;
        EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
        EXPECT_TRUE(dump_time.has_value()) << run.output;
        if (dump_time) {
            // The child's dump holds its one thread; the parent's, three.
            expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 3);
        }
    }
}

// The vfork child's crash ended the child alone: the parent that then quits,
// its child reaped or not, exits as it asked instead of waiting for a crash
// that no longer runs.
TEST_F(CrashHandlerTest, AVforkChildsCrashLeavesTheParentsQuitAlone) {
    for (char const* child : {"reaped", "unreaped"}) {
        SCOPED_TRACE(child);
        child_result const run = run_driver({"vfork-child", dumps.string(), "-", child, "quit"}, work.string());
        ASSERT_TRUE(run.finished_in_time) << run.output;
        EXPECT_NE(run.output.find("driver quits"), std::string::npos) << run.output;
        EXPECT_EQ(run.end_signal, 0) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
}

std::size_t count_of(std::string const& text, std::string const& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Crash records name a process as well as a thread. A vfork child that
// crashed before its exec leaves its record and its hold on the crash-dump
// lock behind in the parent's memory; once the system hands its id out
// again, to a host thread or to a forked child, neither may pass for a
// crash of that thread or process: the parent still quits with its status,
// and every later crash, on whatever thread, gets its dump. Nor may the
// records of 129 such children fill the table for good. The driver hands
// the id out again by writing the kernel's last id (root only).
struct records_case {
    char const* next;  // what the parent does after its vfork children
    char const* children;
    bool parent_crashes;
    std::size_t dumps_written;  // by every process, the children included
};

void PrintTo(records_case const& value, std::ostream* out) { *out << value.next << ", " << value.children; }

class RecordsOfOtherProcesses : public CrashHandlerTest, public ::testing::WithParamInterface<records_case> {};

TEST_P(RecordsOfOtherProcesses, NeverCountHoldTheLockNorMakeAnExitWait) {
    records_case const& run_case = GetParam();
    child_result const run = run_driver({"vfork-child", dumps.string(), "-", "reaped", run_case.next, run_case.children},
                                        work.string(), {}, std::chrono::milliseconds(60000));
    if (run.exit_code == 77) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_EQ(count_of(run.output, "dumping callback success\n"), run_case.dumps_written) << run.output;
    if (run_case.parent_crashes) {
        EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
        expect_crash_within_deadline(run);
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 4);
    } else {
        EXPECT_NE(run.output.find("driver quits"), std::string::npos) << run.output;
        EXPECT_EQ(run.end_signal, 0) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    if (std::string(run_case.next) == "forked-reuse") {
        EXPECT_NE(run.output.find("driver child signal 11\n"), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsOfOtherProcesses,
    ::testing::Values(records_case{"reused-quit", "1", false, 1}, records_case{"quit", "129", false, 129},
                      // the main thread faults; the thread with the child's id does
                      records_case{"reused", "1", true, 2}, records_case{"reused-fault", "1", true, 2},
                      // a forked child with the vfork child's id faults
                      records_case{"forked-reuse", "1", false, 2}),
    [](auto const& info) {
        std::string name = std::string(info.param.next) + "_" + info.param.children;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A child forked while a report the host asked for runs (the report holds
// the crash-dump lock) has its parent's memory, not its threads: its own
// fault gets its dump, which replaces the report's.
TEST_F(CrashHandlerTest, AChildForkedDuringAReportGetsItsOwnDump) {
    child_result const run = run_driver({"fork-during-report", dumps.string(), side.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver child signal 11\n"), std::string::npos) << run.output;
    EXPECT_EQ(count_of(run.output, "dumping callback success\n"), 2u) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// A host forks with the main modules started, as a launcher whose exec
// failed or a daemon does. The child has its parent's memory, not its
// threads: its exit, by exit() or by returning from main, touches none of
// the parent's threads or work and ends with the child's own status, no
// dump, the parent's files as they were.
struct forked_child_case {
    char const* how;
    char const* handler;
    int status;
};

void PrintTo(forked_child_case const& value, std::ostream* out) { *out << value.how << ", " << value.handler; }

class AForkedChild : public CrashHandlerTest, public ::testing::WithParamInterface<forked_child_case> {};

TEST_P(AForkedChild, QuitsWithItsOwnStatusAndLeavesTheParentsFilesAlone) {
    fs::create_directories(dumps);
    std::string const earlier = "an earlier crash's dump";
    std::ofstream(dumps / "UE4Minidump.dmp") << earlier;
    child_result const run =
        run_driver({"forked-child", dumps.string(), side.string(), GetParam().how, GetParam().handler}, work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver child status " + std::to_string(GetParam().status) + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_TRUE(read_file(dumps / "UE4Minidump.dmp") == earlier) << "the earlier dump was replaced";
    EXPECT_FALSE(fs::exists(side / "additional_info.json"));
}

INSTANTIATE_TEST_SUITE_P(Ways, AForkedChild,
                         ::testing::Values(forked_child_case{"exit", "handled", 127},
                                           forked_child_case{"return", "handled", 7},
                                           forked_child_case{"exit", "unhandled", 127},
                                           forked_child_case{"return", "unhandled", 7}),
                         [](auto const& info) { return std::string(info.param.how) + "_" + info.param.handler; });

// The folder keeps an earlier crash's dump while a process forked from the
// host quits: seeded before the run, checked after it.
std::string const earlier_dump = "an earlier crash's dump";

void expect_earlier_dump_alone(fs::path const& dumps, fs::path const& side) {
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_TRUE(read_file(dumps / "UE4Minidump.dmp") == earlier_dump) << "the earlier dump was replaced";
    EXPECT_FALSE(fs::exists(side / "additional_info.json"));
}

// The host that started the modules forks a child and quits; the child
// forks a grandchild that the system gives the host's id. The grandchild
// has the host's memory, not its threads: whatever its id, it quits as any
// forked child does. The driver runs in a pid namespace of its own, where
// it alone hands ids out; the host's exit and the grandchild's come one
// after the other, which under a sanitizer on a busy machine takes a while.
class AGrandchildGivenTheOwnersId : public CrashHandlerTest,
                                    public ::testing::WithParamInterface<forked_child_case> {};

TEST_P(AGrandchildGivenTheOwnersId, QuitsWithItsOwnStatusAndLeavesTheFolderAlone) {
    fs::create_directories(dumps);
    std::ofstream(dumps / "UE4Minidump.dmp") << earlier_dump;
    child_result const run =
        run_driver({"grandchild-with-owners-id", dumps.string(), side.string(), GetParam().how, GetParam().handler},
                   work.string(), {"CRASH_DRIVER_OWN_PID_NAMESPACE=1"}, std::chrono::milliseconds(20000));
    if (run.exit_code == 77 || run.output.find("driver cannot hand the id out again") != std::string::npos) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver child status " + std::to_string(GetParam().status) + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    expect_earlier_dump_alone(dumps, side);
}

INSTANTIATE_TEST_SUITE_P(Ways, AGrandchildGivenTheOwnersId,
                         ::testing::Values(forked_child_case{"exit", "handled", 127},
                                           forked_child_case{"return", "handled", 7},
                                           forked_child_case{"exit", "unhandled", 127},
                                           forked_child_case{"return", "unhandled", 7}),
                         [](auto const& info) { return std::string(info.param.how) + "_" + info.param.handler; });

// A daemon child that tidies up before it ends calls a shutdown in a
// process forked from the one that started the modules. The call leaves
// the parent's modules, threads and files as they stand and returns: the
// child quits with its own status and, the crash handler kept, a crash of
// its own still gets its dump.
struct forked_shutdown_case {
    char const* call;  // "base" or "main"
    char const* handler;
    char const* then;  // "exit" or "fault"
};

void PrintTo(forked_shutdown_case const& value, std::ostream* out) {
    *out << value.call << ", " << value.handler << ", " << value.then;
}

class AForkedChildsShutdown : public CrashHandlerTest, public ::testing::WithParamInterface<forked_shutdown_case> {};

TEST_P(AForkedChildsShutdown, LeavesTheParentsModulesAsTheyStandAndReturns) {
    forked_shutdown_case const& run_case = GetParam();
    fs::create_directories(dumps);
    std::ofstream(dumps / "UE4Minidump.dmp") << earlier_dump;
    child_result const run = run_driver(
        {"forked-child-shuts-down", dumps.string(), side.string(), run_case.call, run_case.handler, run_case.then},
        work.string());
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find(std::string(run_case.call) == "base" ? "driver shutdown answered 0\n"
                                                                      : "driver shutdown returned\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    if (std::string(run_case.then) == "exit") {
        EXPECT_NE(run.output.find("driver child status 0\n"), std::string::npos) << run.output;
        expect_earlier_dump_alone(dumps, side);
    } else {
        EXPECT_NE(run.output.find("driver child signal 11\n"), std::string::npos) << run.output;
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, AForkedChildsShutdown,
                         ::testing::Values(forked_shutdown_case{"base", "handled", "exit"},
                                           forked_shutdown_case{"base", "unhandled", "exit"},
                                           forked_shutdown_case{"main", "unhandled", "exit"},
                                           forked_shutdown_case{"main", "handled", "fault"}),
                         [](auto const& info) {
                             return std::string(info.param.call) + "_" + info.param.handler + "_" + info.param.then;
                         });

// A number from a /proc status file ("Name:\tvalue"); -1 when it cannot be read.
long status_field(fs::path const& status_file, std::string const& name) {
    std::ifstream status(status_file);
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::atol(line.c_str() + name.size() + 1);
        }
    }
    return -1;
}

// The process tracing any thread of `pid`: the helper that stops them.
pid_t tracer_of(pid_t pid) {
    std::error_code ignored;
    for (auto const& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ignored)) {
        long const tracer = status_field(task.path() / "status", "TracerPid");
        if (tracer > 0) {
            return static_cast<pid_t>(tracer);
        }
    }
    return 0;
}

// The helper that stops the other threads shares the crashed process's
// memory, so its start copies no page table, whatever the game's heap; and
// while it waits on a thread that never stops, it sleeps instead of polling.
TEST_F(CrashHandlerTest, TheThreadStopperSharesTheMemoryAndSleepsWhileItWaits) {
    pid_t helper = 0;
    long memory_comparison = -1;
    int comparison_error = 0;
    long wakeups = -1;
    auto const watch = [&](pid_t host) {
        fs::path const tasks = fs::path("/proc") / std::to_string(host) / "task";
        auto const deadline = std::chrono::steady_clock::now() + crash_deadline;
        while (helper == 0 && std::chrono::steady_clock::now() < deadline && fs::exists(tasks)) {
            helper = tracer_of(host);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (helper == 0) {
            return;
        }
        // 0: both processes have the same address space.
        memory_comparison = syscall(SYS_kcmp, host, helper, KCMP_VM, 0, 0);
        comparison_error = memory_comparison < 0 ? errno : 0;
        fs::path const status = fs::path("/proc") / std::to_string(helper) / "status";
        long const before = status_field(status, "voluntary_ctxt_switches");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        long const after = status_field(status, "voluntary_ctxt_switches");
        if (before >= 0 && after >= 0) {
            wakeups = after - before;
        }
    };
    child_result const run = run_driver({"stuck", dumps.string(), "-"}, work.string(), {}, {}, watch);
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_NE(helper, 0) << "no thread was seen traced\n" << run.output;
    EXPECT_EQ(memory_comparison, 0) << (comparison_error != 0 ? std::strerror(comparison_error)
                                                              : "the helper has an address space of its own");
    // Half of the wait for the stuck thread.
    EXPECT_GE(wakeups, 0) << "the helper ended early";
    EXPECT_LT(wakeups, 10);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 7);
}

// A process killed while its dump is written (held there by a thread that
// cannot be stopped) leaves no dump cut short under a dump's name; where
// files must have names while written, the next install removes what the
// killed process left, and such a file system still gets its dumps.
TEST_F(CrashHandlerTest, AProcessKilledWhileItsDumpIsWrittenLeavesNoPartOfIt) {
    std::pair<char const*, std::vector<std::string>> const file_systems[] = {
        {"unnamed files", {}}, {"names only", {"CRASH_DRIVER_NO_TMPFILE=1"}}};
    for (auto const& [file_system, environment] : file_systems) {
        SCOPED_TRACE(file_system);
        fs::remove_all(dumps);
        bool killed = false;
        auto const kill_mid_dump = [&](pid_t host) {
            fs::path const tasks = fs::path("/proc") / std::to_string(host) / "task";
            auto const deadline = std::chrono::steady_clock::now() + crash_deadline;
            while (std::chrono::steady_clock::now() < deadline && fs::exists(tasks)) {
                if (tracer_of(host) != 0) {
                    killed = kill(host, SIGKILL) == 0;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        };
        child_result const run =
            run_driver({"stuck", dumps.string(), "-"}, work.string(), environment, {}, kill_mid_dump);
        ASSERT_TRUE(run.finished_in_time) << run.output;
        ASSERT_TRUE(killed) << "the dump was never seen under way\n" << run.output;
        EXPECT_EQ(run.end_signal, SIGKILL);
        std::vector<std::string> const left = names_in(dumps);
        int dump_names = 0;
        for (std::string const& name : left) {
            dump_names += name.size() >= 4 && name.compare(name.size() - 4, 4, ".dmp") == 0 ? 1 : 0;
        }
        std::cout << file_system << ": " << dump_names << " dump names left by the killed process ("
                  << left.size() << " files)";
        for (std::string const& name : left) {
            std::cout << " " << name << " " << fs::file_size(dumps / name) << " bytes";
        }
        std::cout << "\n";
        EXPECT_EQ(dump_names, 0) << ::testing::PrintToString(left);

        child_result const next = run_driver({"main", dumps.string(), "-"}, work.string(), environment);
        ASSERT_TRUE(next.finished_in_time) << next.output;
        EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
        expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
    }
}

// ---- vfork children that crash at once, or are killed in their crash ----

// A host whose vfork children crash in its memory (tests/support/
// vfork_crash_driver.c); it names its module "vfork_crash_driver".
child_result run_vfork_driver(std::vector<std::string> const& arguments, std::string const& working_directory,
                              std::vector<std::string> const& environment,
                              std::chrono::milliseconds timeout = crash_deadline) {
    child_options options;
    options.environment = corvelin::test::sanitizer_environment();
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.working_directory = working_directory;
    options.timeout = timeout;
    return run_child(CORVELIN_VFORK_CRASH_DRIVER, arguments, options);
}

// Both readers take the dump of a SIGSEGV that the vfork driver's code
// raised, with at least that many threads.
void expect_vfork_host_dump(fs::path const& dump, std::size_t minimum_threads) {
    ASSERT_TRUE(fs::exists(dump)) << dump;
    EXPECT_EQ(minidump_dump_status(dump), 0);
    stack_walk const walk = walk_stacks(dump);
    EXPECT_EQ(walk.crash_reason.rfind("  SIGSEGV", 0), 0u) << walk.text;
    EXPECT_GE(walk.threads.size(), minimum_threads) << walk.text;
    auto const crashed = std::find_if(walk.threads.begin(), walk.threads.end(),
                                      [](walked_thread const& thread) { return thread.crashed; });
    ASSERT_NE(crashed, walk.threads.end()) << walk.text;
    ASSERT_FALSE(crashed->frame_modules.empty()) << walk.text;
    EXPECT_EQ(crashed->frame_modules.front(), "vfork_crash_driver") << walk.text;
}

// What the crash path writes, by the names it gives its files.
bool named_like_crash_files(std::string const& name) {
    for (char const* prefix : {"UE4Minidump", "crash-", "additional_info", "DxDiagOutput"}) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Children made with vfork run in the parent's memory until their exec, so
// the crash-dump lock is theirs as much as its threads'. Host threads vfork
// at once and each child faults before its exec, where a sandbox refuses
// kcmp (a container's default seccomp profile does, to a process without
// CAP_SYS_PTRACE), so the lock cannot ask the kernel whether a holder still
// runs in this memory. A holder that still runs is waited for: each child
// writes its own dump in turn, none is cut short, nothing is written outside
// the folders the host named, and no child is left hanging.
struct children_at_once_case {
    char const* path;  // "own": the library's handler; "hook": the host's hook
    int children;
};

class VforkChildrenCrashingAtOnceWhereKcmpIsRefused
    : public CrashHandlerTest,
      public ::testing::WithParamInterface<children_at_once_case> {};

TEST_P(VforkChildrenCrashingAtOnceWhereKcmpIsRefused, EachWriteItsDumpInTurnIntoTheNamedFolders) {
    children_at_once_case const& run_case = GetParam();
    bool const through_hook = std::string(run_case.path) == "hook";
    auto const root_names = [] {
        std::vector<std::string> names;
        for (std::string const& name : names_in("/")) {
            if (named_like_crash_files(name)) {
                names.push_back(name);
            }
        }
        return names;
    };
    std::vector<std::string> const root_before = root_names();
    // The children race for the lock: a few runs, each of which must hold.
    for (int run_index = 0; run_index < 3 && !HasFailure(); ++run_index) {
        SCOPED_TRACE("run " + std::to_string(run_index));
        fs::remove_all(dumps);
        fs::remove_all(side);
        std::vector<std::string> const arguments{"together", dumps.string(), side.string(), run_case.path,
                                                 std::to_string(run_case.children)};
        child_result const run =
            run_vfork_driver(arguments, work.string(), {"CRASH_DRIVER_REFUSE_KCMP=1"}, 3 * crash_deadline);
        std::cout << ::testing::PrintToString(run_case.path) << ", " << run_case.children << " children: "
                  << (run.finished_in_time ? "ended" : "hung") << ", "
                  << count_of(run.output, "dumping callback success\n") << " dumps written\n";
        ASSERT_TRUE(run.finished_in_time) << run.output;
        ASSERT_NE(run.output.find("driver kcmp refused\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(count_of(run.output, "driver child signal 11\n"), static_cast<std::size_t>(run_case.children))
            << run.output;
        EXPECT_EQ(count_of(run.output, "dumping callback success\n"), static_cast<std::size_t>(run_case.children))
            << run.output;
        EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
        std::vector<std::string> const side_files{"DxDiagOutput.txt", "additional_info.json"};
        EXPECT_EQ(names_in(side), through_hook ? side_files : std::vector<std::string>{});
        if (through_hook) {
            EXPECT_EQ(read_file(side / "additional_info.json"), R"({"map":"Harbour"})");
        }
        EXPECT_EQ(names_in(work), std::vector<std::string>{});
        EXPECT_EQ(root_names(), root_before) << "written in /";
        // The last child's dump: its one thread.
        expect_vfork_host_dump(dumps / "UE4Minidump.dmp", 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Children, VforkChildrenCrashingAtOnceWhereKcmpIsRefused,
                         ::testing::Values(children_at_once_case{"own", 2}, children_at_once_case{"own", 8},
                                           children_at_once_case{"hook", 2}, children_at_once_case{"hook", 8}),
                         [](auto const& info) {
                             return std::string(info.param.path) + "_" + std::to_string(info.param.children);
                         });

// A vfork child is killed (SIGKILL) in the middle of its crash, as its thread
// stopper's helper starts: the driver holds the helper's first system call
// until the child is dead. The helper ends with the child that made it, so
// nothing else runs in the parent's memory, and the parent's own later crash
// stops every thread for its dump. The child's record and its hold on the
// crash-dump lock stay behind; the next vfork child given its id (in a pid
// namespace of the test's own) is another task, and gets its dump.
struct killed_child_case {
    char const* path;  // "own": the library's handler; "hook": the host's hook
    char const* then;  // "parent": the parent crashes; "reuse": a child with the id does
};

class AVforkChildKilledInItsCrash : public CrashHandlerTest,
                                     public ::testing::WithParamInterface<killed_child_case> {};

TEST_P(AVforkChildKilledInItsCrash, LeavesNothingThatKeepsALaterCrashFromItsDump) {
    killed_child_case const& run_case = GetParam();
    bool const reuse = std::string(run_case.then) == "reuse";
    std::vector<std::string> environment;
    if (reuse) {
        environment.push_back("CRASH_DRIVER_OWN_PID_NAMESPACE=1");
    }
    child_result const run = run_vfork_driver(
        {"killed", dumps.string(), side.string(), run_case.path, run_case.then, "helper"}, work.string(), environment);
    if (run.exit_code == 77) {
        GTEST_SKIP() << run.output;
    }
    ASSERT_TRUE(run.finished_in_time) << run.output;
    EXPECT_NE(run.output.find("driver helper ended with its child\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Could not stop the other threads"), std::string::npos) << run.output;
    // The killed child wrote no dump; the later crash did.
    EXPECT_EQ(count_of(run.output, "dumping callback success\n"), 1u) << run.output;
    if (reuse) {
        EXPECT_NE(run.output.find("driver child signal 11\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("driver quits\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        expect_vfork_host_dump(dumps / "UE4Minidump.dmp", 1);
    } else {
        EXPECT_NE(run.output.find("driver no other process shares this memory\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
        // The main thread, two idle ones and the one that answers the
        // helpers' held calls.
        expect_vfork_host_dump(dumps / "UE4Minidump.dmp", 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AVforkChildKilledInItsCrash,
                         ::testing::Values(killed_child_case{"own", "parent"}, killed_child_case{"hook", "parent"},
                                           killed_child_case{"own", "reuse"}, killed_child_case{"hook", "reuse"}),
                         [](auto const& info) { return std::string(info.param.path) + "_" + info.param.then; });

// ---- Signals that come in while a crash is handled, and a crash at exit ----

// A seccomp filter that traps a system call to the host's SIGSYS handler,
// which answers EPERM, as sandboxes do. The kernel forces such a signal
// through a hold by putting back its default action: held, it would end the
// process by SIGSYS. The crash path lets it through, so the host's answer
// stands and the crash path falls back as it does on any refusal: a trapped
// memory read costs the dump nothing; a trapped clone leaves the dump of the
// crashing thread alone, and no thread to keep the log callback's deadline,
// so no lines.
struct trapped_call_case {
    char const* call;
    char const* path;  // "main": the library's handler; "hook": the host's hook calls cvl_handle_crash
};

void PrintTo(trapped_call_case const& value, std::ostream* out) { *out << value.call << " " << value.path; }

class SandboxTrappingACall : public CrashHandlerTest, public ::testing::WithParamInterface<trapped_call_case> {};

TEST_P(SandboxTrappingACall, KeepsTheHostsAnswerAndTheDump) {
    trapped_call_case const& trap = GetParam();
    bool const through_hook = std::string(trap.path) == "hook";
    bool const clone_refused = std::string(trap.call) == "clone";
    child_result const run = run_driver({trap.path, dumps.string(), side.string()}, work.string(),
                                        {std::string("CRASH_DRIVER_TRAP_SYSCALL=") + trap.call});
    ASSERT_TRUE(run.finished_in_time) << run.output;
    std::cout << ::testing::PrintToString(trap) << ": exit signal " << run.end_signal << ", dumps "
              << names_in(dumps).size() << "\n";
    EXPECT_NE(run.output.find("driver trapped a call"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    EXPECT_EQ(run.output.find("driver handled 1\n") != std::string::npos, through_hook) << run.output;
    EXPECT_EQ(names_in(side).size(), through_hook ? 2u : 0u);
    EXPECT_EQ(logged(run, 4, "dumping callback success"), !clone_refused) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

INSTANTIATE_TEST_SUITE_P(Calls, SandboxTrappingACall,
                         ::testing::Values(trapped_call_case{"process_vm_readv", "main"},
                                           trapped_call_case{"process_vm_readv", "hook"},
                                           trapped_call_case{"clone", "main"}, trapped_call_case{"clone", "hook"}),
                         [](auto const& info) {
                             return std::string(info.param.call) + "_" + info.param.path;
                         });

// "driver <name> mask <hex>": a thread's held signals, one bit per signal.
std::optional<std::uint64_t> mask_of(child_result const& run, std::string const& name) {
    std::string const marker = "driver " + name + " mask ";
    std::size_t const at = run.output.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(run.output.c_str() + at + marker.size(), nullptr, 16);
}

constexpr std::uint64_t signal_bit(int signal) { return std::uint64_t{1} << (signal - 1); }

// Host code on the crash path (the log callback) runs with the mask the
// crashed thread came in with, not the hold the crash path keeps while it
// writes: a thread it starts inherits that mask. On the hook path a host
// that goes on after a report it asked for (its hook handles SIGUSR2 and
// returns) then still gets that thread's later fault, and its dump.
TEST_F(CrashHandlerTest, HostCodeRunsWithTheMaskTheCrashCameInWith) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer runs every signal handler with every signal held";
#endif
    std::vector<std::string> const environment{"CRASH_DRIVER_THREAD_IN_LOG=1"};
    child_result const own = run_driver({"main", dumps.string(), "-"}, work.string(), environment);
    ASSERT_TRUE(own.finished_in_time) << own.output;
    EXPECT_EQ(own.end_signal, SIGSEGV) << own.output;
    auto const main_mask = mask_of(own, "main");
    auto const own_thread_mask = mask_of(own, "callback thread");
    ASSERT_TRUE(main_mask && own_thread_mask) << own.output;
    // The library's handler holds the crash signals while it runs.
    std::uint64_t const crash_signals = signal_bit(SIGSEGV) | signal_bit(SIGABRT) | signal_bit(SIGFPE) |
                                        signal_bit(SIGILL) | signal_bit(SIGBUS) | signal_bit(SIGTRAP);
    EXPECT_EQ(*own_thread_mask, *main_mask | crash_signals) << std::hex << *own_thread_mask;

    fs::remove_all(dumps);
    child_result const hook = run_driver({"report-then-crash", dumps.string(), side.string()}, work.string(), environment);
    ASSERT_TRUE(hook.finished_in_time) << hook.output;
    auto const hook_mask = mask_of(hook, "hook");
    auto const hook_thread_mask = mask_of(hook, "callback thread");
    ASSERT_TRUE(hook_mask && hook_thread_mask) << hook.output;
    std::cout << "mask of a thread the log callback starts: " << std::hex << *own_thread_mask << " (own handler), "
              << *hook_thread_mask << " (hook, which holds " << *hook_mask << ")" << std::dec << "\n";
    EXPECT_EQ(*hook_thread_mask, *hook_mask);
    ASSERT_NE(hook.output.find("driver went on"), std::string::npos) << hook.output;
    EXPECT_EQ(hook.end_signal, SIGSEGV) << hook.output;
    // The report, then the thread's crash: its dump replaced the report's.
    std::size_t const first = hook.output.find("driver handled 1\n");
    EXPECT_NE(hook.output.find("driver handled 1\n", first + 1), std::string::npos) << hook.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

// How many threads of `pid` are in a tracing stop ('t' in their stat).
std::size_t threads_in_tracing_stop(pid_t pid) {
    std::size_t stopped = 0;
    std::error_code ignored;
    for (auto const& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ignored)) {
        std::string const stat = read_file(task.path() / "stat");
        std::size_t const name_end = stat.rfind(')');
        stopped += name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] == 't' ? 1 : 0;
    }
    return stopped;
}

// A signal sent to the process while its dump is written waits: every
// thread that could take it is stopped, the crashed one holds it. The first
// thread let go takes it, and its default action ends the process then; by
// that time the whole dump has its name. The crowd has a thread held in
// vfork, which cannot be stopped: the stop waits for it half a second with
// the 201 others stopped, and the signal is sent then.
struct signal_during_dump_case {
    int signal;
    char const* path;  // "own" or "hook"
    bool names_only;   // every file needs a name: the dump has one while written
};

void PrintTo(signal_during_dump_case const& value, std::ostream* out) {
    *out << strsignal(value.signal) << " " << value.path << (value.names_only ? " names only" : "");
}

class SignalDuringTheDump : public CrashHandlerTest, public ::testing::WithParamInterface<signal_during_dump_case> {};

TEST_P(SignalDuringTheDump, TheWholeDumpHasItsNameFirst) {
    signal_during_dump_case const& sent = GetParam();
    bool signalled = false;
    auto const signal_while_stopped = [&](pid_t host) {
        auto const deadline = std::chrono::steady_clock::now() + crash_deadline + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline && kill(host, 0) == 0) {
            // The main thread and the 200 idle ones.
            if (threads_in_tracing_stop(host) >= 201) {
                signalled = kill(host, sent.signal) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::vector<std::string> environment;
    if (sent.names_only) {
        environment.push_back("CRASH_DRIVER_NO_TMPFILE=1");
    }
    child_result const run = run_driver({"held-crowd", dumps.string(), "-", sent.path}, work.string(), environment,
                                        std::chrono::milliseconds{60000}, signal_while_stopped);
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_TRUE(signalled) << "the crowd was never seen stopped\n" << run.output;
    std::cout << ::testing::PrintToString(sent) << ": exit signal " << run.end_signal << ", left "
              << ::testing::PrintToString(names_in(dumps)) << "\n";
    EXPECT_TRUE(run.end_signal == sent.signal || run.end_signal == SIGSEGV) << run.output;
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 200);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTheDump,
                         ::testing::Values(signal_during_dump_case{SIGTERM, "own", false},
                                           signal_during_dump_case{SIGTERM, "hook", false},
                                           signal_during_dump_case{SIGUSR1, "own", true},
                                           signal_during_dump_case{SIGRTMIN + 2, "hook", true},
                                           signal_during_dump_case{SIGALRM, "own", true}),
                         [](auto const& info) {
                             char const* const name = sigabbrev_np(info.param.signal);
                             return std::string(name != nullptr ? name : "RT") + "_" + info.param.path;
                         });

// A host's SIGTERM handler that calls exit(0), for a SIGTERM sent to the
// crashed thread while its dump is written: the handler runs once the crash
// path lets signals through, and the crash still ends the process by its
// signal, its dump whole.
class HostHandlerThatExits : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(HostHandlerThatExits, AfterTheDumpStillEndsByTheCrashSignal) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds a sent signal back until its thread calls into it again";
#endif
    bool signalled = false;
    auto const signal_crashed_thread = [&](pid_t host) {
        auto const deadline = std::chrono::steady_clock::now() + crash_deadline;
        while (std::chrono::steady_clock::now() < deadline && kill(host, 0) == 0) {
            if (tracer_of(host) != 0) {
                // The main thread is the one that crashed.
                signalled = syscall(SYS_tgkill, host, host, SIGTERM) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    child_result const run = run_driver({"stuck", dumps.string(), "-", GetParam()}, work.string(),
                                        {"CRASH_DRIVER_EXIT_ON_SIGTERM=1"}, {}, signal_crashed_thread);
    ASSERT_TRUE(run.finished_in_time) << run.output;
    ASSERT_TRUE(signalled) << "the dump was never seen under way\n" << run.output;
    std::cout << GetParam() << ": exit signal " << run.end_signal << ", status " << run.exit_code << "\n";
    EXPECT_NE(run.output.find("driver exits on SIGTERM"), std::string::npos) << run.output;
    EXPECT_EQ(run.end_signal, SIGSEGV) << run.output;
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV", true, 7);
}

INSTANTIATE_TEST_SUITE_P(Paths, HostHandlerThatExits, ::testing::Values("own", "hook"),
                         named_by_text);

// Games often crash at quit: teardown frees what a worker still uses.
// Whatever the process's exit does meanwhile, a crash keeps its dump and
// ends the process by its signal: when the main thread returns from main 0
// to 0.1 ms after the crash began (the kernel handed the worker's fault to
// the library's handler, or the host's hook calls into the library), when
// the worker faults only once exit has run the library's exit handler and
// teardown, and when it faults only once exit has run the last of the
// library's code. Each time the host has an exit handler of its own that
// takes its time as a game's teardown does: it lets exit go on once the
// crash shows.
class CrashAsTheProcessExits : public CrashHandlerTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(CrashAsTheProcessExits, KeepsItsDumpAndItsSignal) {
    std::vector<std::pair<std::string, std::vector<std::string>>> quits;
    for (int run_index = 0; run_index < 20; ++run_index) {
        quits.push_back({"quit-as-worker-crashes", {std::to_string(run_index * 5000)}});
    }
    for (int run_index = 0; run_index < 3; ++run_index) {
        quits.push_back({"crash-in-exit", {}});
        quits.push_back({"crash-after-finalizers", {}});
    }
    std::map<std::string, int> dumped;
    std::vector<std::string> failures;
    for (auto const& [scenario, rest] : quits) {
        fs::remove_all(dumps);
        fs::remove_all(side);
        std::vector<std::string> arguments{scenario, dumps.string(), side.string(), GetParam()};
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        child_result const run = run_driver(arguments, work.string());
        bool const kept = run.finished_in_time && run.end_signal == SIGSEGV &&
                          names_in(dumps) == std::vector<std::string>{"UE4Minidump.dmp"} &&
                          minidump_dump_status(dumps / "UE4Minidump.dmp") == 0;
        dumped[scenario] += kept ? 1 : 0;
        if (!kept) {
            failures.push_back(::testing::PrintToString(arguments) + ": exit signal " +
                               std::to_string(run.end_signal) + ", status " + std::to_string(run.exit_code) +
                               ", files " + ::testing::PrintToString(names_in(dumps)));
        }
    }
    std::cout << GetParam() << ": dumps in " << dumped["quit-as-worker-crashes"]
              << " of 20 runs returning from main as the worker crashes, " << dumped["crash-in-exit"]
              << " of 3 crashing during exit, " << dumped["crash-after-finalizers"]
              << " of 3 crashing after the library's last code at exit\n";
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    expect_readable_dump(dumps / "UE4Minidump.dmp", "SIGSEGV");
}

INSTANTIATE_TEST_SUITE_P(Paths, CrashAsTheProcessExits, ::testing::Values("own", "hook"),
                         named_by_text);

TEST_F(CrashHandlerTest, ModulesCarryTheirBuildIdsForSymbolLookup) {
    child_result const run = run_driver({"main", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time);
    for (fs::path const& file : {fs::path(driver), fs::path(CORVELIN_LIBRARY)}) {
        SCOPED_TRACE(file);
        std::string const build_id = build_id_of(file);
        ASSERT_EQ(build_id.size(), 40u);
        auto const [code_identifier, debug_identifier] = module_identifiers(dumps / "UE4Minidump.dmp", file);
        EXPECT_EQ(code_identifier, build_id);
        EXPECT_EQ(debug_identifier, guid_form(build_id));
    }
}

// dump_syms's symbol file of the driver, filed where minidump_stackwalk
// looks it up by the identifiers the dump carries, names the fault.
TEST_F(CrashHandlerTest, TheDriversSymbolFileNamesTheCrashingFrame) {
    child_result const run = run_driver({"main", dumps.string(), "-"}, work.string());
    ASSERT_TRUE(run.finished_in_time);
    child_options options;
    options.discard_errors = true;
    options.timeout = std::chrono::milliseconds(60000);
    child_result const symbols = run_child(minidump_tools + "/dump_syms", {driver}, options);
    ASSERT_EQ(symbols.exit_code, 0);
    std::string const first_line = symbols.output.substr(0, symbols.output.find('\n'));
    std::smatch module;
    ASSERT_TRUE(std::regex_match(first_line, module, std::regex(R"(MODULE Linux x86_64 ([0-9A-F]+) (\S+))")))
        << first_line;
    fs::path const store = scratch.path() / "symbols";
    fs::create_directories(store / module[2].str() / module[1].str());
    scratch_dir::write_file(store / module[2].str() / module[1].str() / (module[2].str() + ".sym"), symbols.output);

    child_result const walk =
        run_child(minidump_tools + "/minidump_stackwalk", {(dumps / "UE4Minidump.dmp").string(), store.string()},
                  options);
    std::smatch top_frame;
    std::regex const crashed_thread_top(R"(Thread \d+ \(crashed\)\n 0  (\S+))");
    ASSERT_TRUE(std::regex_search(walk.output, top_frame, crashed_thread_top)) << walk.output;
    EXPECT_EQ(top_frame[1], "crash_driver!fault_here") << walk.output;
}

TEST_F(CrashHandlerTest, ASecondInstallKeepsTheFirstFolder) {
    fs::path const second = scratch.path() / "second";
    child_result const run = run_driver({"second-init", dumps.string(), "-", second.string()}, work.string());
    ASSERT_TRUE(run.finished_in_time);
    EXPECT_TRUE(logged(run, 4, "Initiating crash handler; Crash dir: " + second.string())) << run.output;
    EXPECT_EQ(names_in(dumps), std::vector<std::string>{"UE4Minidump.dmp"});
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(CrashHandlerTest, HandleCrashWithoutAHandlerOrAContextAnswersFalse) {
    child_result const without_handler = run_driver({"no-handler", dumps.string(), side.string()}, work.string());
    EXPECT_EQ(without_handler.exit_code, 0) << without_handler.output;
    EXPECT_NE(without_handler.output.find("driver handled 0\n"), std::string::npos);
    EXPECT_TRUE(logged(without_handler, 1, "Unix crash handler uninitialized")) << without_handler.output;

    child_result const without_context = run_driver({"null-context", dumps.string(), side.string()}, work.string());
    EXPECT_EQ(without_context.exit_code, 0) << without_context.output;
    EXPECT_NE(without_context.output.find("driver handled 0\n"), std::string::npos);
    EXPECT_TRUE(names_in(dumps).empty());
    EXPECT_FALSE(fs::exists(side));
}

}  // namespace
