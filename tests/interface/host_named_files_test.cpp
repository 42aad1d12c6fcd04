// Files whose path the host chooses: its own INI file, where the recorder
// keys of the web configuration go, and the path it hands to
// cvl_dump_device_info_to_file. Each write runs in a child process, as a
// user other than root when the tests run as root, so that permissions
// count; the child reports the answer and the warnings it saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/recorder_ini.h"
#include "corvelin/corvelin_core.h"
#include "diagnostics/system_info.h"
#include "foundation/error.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace {

using namespace std::chrono_literals;
using corvelin::test::log_capture;
using corvelin::test::scratch_dir;
namespace error = corvelin::error;

constexpr uid_t nobody = 65534;
constexpr int cannot_drop_privileges = 77;

// What stands at the path the host names.
enum class target {
    nothing,
    fifo,
    regular_file,
    link_to_regular_file,
    link_to_nothing,            // to "real.file" beside it
    chain_of_links_to_nothing,  // an absolute link to sub/middle.link, which names "real.file" there
    link_into_missing_folder,
    link_loop,
};

// Where the content lands: the file made or replaced, or nothing (a FIFO
// keeps no content, a failing path leads to no file).
std::filesystem::path content_file_at(target at_path, std::filesystem::path const& folder) {
    switch (at_path) {
        case target::nothing:
        case target::regular_file:
            return folder / "host.file";
        case target::link_to_regular_file:
        case target::link_to_nothing:
            return folder / "real.file";
        case target::chain_of_links_to_nothing:
            return folder / "sub" / "real.file";
        case target::fifo:
        case target::link_into_missing_folder:
        case target::link_loop:
            break;
    }
    return {};
}

bool had_a_file(target at_path) {
    return at_path == target::regular_file || at_path == target::link_to_regular_file;
}

bool is_link(target at_path) {
    return at_path != target::nothing && at_path != target::fifo && at_path != target::regular_file;
}

// Who holds the other end of a FIFO while the write runs.
enum class fifo_reader {
    none,
    reads_all,
    takes_nothing,  // its pipe is full and it never reads
    goes_away,      // its pipe is full and it closes its end mid-write
};

struct host_file_case {
    char const* name;
    target at_path;
    fifo_reader reader;
    mode_t folder_mode;
    mode_t file_mode;
    // The strerror text of the failure; null when the content arrives.
    char const* failure;
};

host_file_case const host_file_cases[] = {
    {"FIFO with a reader", target::fifo, fifo_reader::reads_all, 0755, 0600, nullptr},
    {"FIFO without a reader", target::fifo, fifo_reader::none, 0755, 0600, "No such device or address"},
    {"FIFO whose reader takes nothing", target::fifo, fifo_reader::takes_nothing, 0755, 0600,
     "Connection timed out"},
    {"FIFO whose reader goes away", target::fifo, fifo_reader::goes_away, 0755, 0600, "Broken pipe"},
    {"regular file", target::regular_file, fifo_reader::none, 0755, 0644, nullptr},
    {"link to a regular file", target::link_to_regular_file, fifo_reader::none, 0755, 0644, nullptr},
    {"read-only folder, writable file", target::regular_file, fifo_reader::none, 0555, 0644, nullptr},
    {"read-only file", target::regular_file, fifo_reader::none, 0755, 0444, "Permission denied"},
    {"missing file", target::nothing, fifo_reader::none, 0755, 0, nullptr},
    {"link to a missing file", target::link_to_nothing, fifo_reader::none, 0755, 0, nullptr},
    {"chain of links to a missing file", target::chain_of_links_to_nothing, fifo_reader::none, 0755, 0, nullptr},
    {"link to a missing file, read-only folder", target::link_to_nothing, fifo_reader::none, 0555, 0,
     "Permission denied"},
    {"link into a missing folder", target::link_into_missing_folder, fifo_reader::none, 0755, 0,
     "No such file or directory"},
    {"link loop", target::link_loop, fifo_reader::none, 0755, 0, "Too many levels of symbolic links"},
};

// The umask of the writing child: a file the write makes has the writer's
// mode less this.
constexpr mode_t writer_umask = 022;

std::string const report_start = "------\nSystem\n------\n";

// The two writers of host-named files.
struct host_file_writer {
    char const* name;
    bool writes_fifos;  // a FIFO is no settings file to read and update
    bool answers;       // the INI write answers nothing
    mode_t new_file_mode;
    std::string old_content;
    std::function<int(std::string const& path)> write;
    std::function<bool(std::string const& content)> is_new_content;
    // The content of a file the write made.
    std::function<bool(std::string const& content)> is_made_content;
};

// Each old content is longer than what replaces it (the INI writer drops
// blank lines), so a rewrite in place must cut the old tail.
std::vector<host_file_writer> const& host_file_writers() {
    static std::vector<host_file_writer> const writers = {
        {"recorder keys in the INI file", false, false, 0666,
         "[engine]\nname = game\n" + std::string(100, '\n') + "[recorder]\nfps = 30\n",
         [](std::string const& path) {
             corvelin::fps::set_to_ini_file(path, 60);
             return 0;
         },
         [](std::string const& content) {
             return content.find("fps = 60") != std::string::npos &&
                    content.find("name = game") != std::string::npos && content.find("fps = 30") == std::string::npos;
         },
         [](std::string const& content) { return content.find("[recorder]\nfps = 60\n") != std::string::npos; }},
        {"hardware report", true, true, 0600, std::string(8192, '#') + "\n",
         [](std::string const& path) { return static_cast<int>(cvl_dump_device_info_to_file(path.c_str())); },
         [](std::string const& content) {
             return content.rfind(report_start, 0) == 0 && content.find('#') == std::string::npos;
         },
         [](std::string const& content) { return content.rfind(report_start, 0) == 0; }},
    };
    return writers;
}

struct child_outcome {
    bool ended = false;
    int end_signal = 0;
    bool skipped = false;
    int answer = -1;
    std::vector<std::string> warnings;
};

bool write_bytes(int fd, void const* data, std::size_t size) {
    auto const* bytes = static_cast<char const*>(data);
    while (size > 0) {
        ssize_t const written = ::write(fd, bytes, size);
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Runs `write` in a child, as nobody when this process is root, and collects
// its answer and its warnings; the child is killed after 20 s. `started`
// runs in this process once the child exists.
child_outcome run_in_child(std::function<int()> const& write, int close_in_child,
                           std::function<void(pid_t)> const& started) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t const pid = ::fork();
    if (pid < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {};
    }
    if (pid == 0) {
        ::close(channel[0]);
        if (close_in_child >= 0) {
            ::close(close_in_child);
        }
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::geteuid() == 0)) {
            ::_exit(cannot_drop_privileges);
        }
        std::string message;
        {
            log_capture capture;
            int const answer = write();
            message.append(reinterpret_cast<char const*>(&answer), sizeof answer);
            for (auto const& [severity, text] : capture.lines()) {
                if (severity == CVL_LOG_WARNING) {
                    message.append(text).push_back('\0');
                }
            }
        }
        ::_exit(write_bytes(channel[1], message.data(), message.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    started(pid);
    child_outcome outcome;
    std::string received;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    bool at_end = false;
    while (!at_end && std::chrono::steady_clock::now() < deadline) {
        pollfd wait_for{channel[0], POLLIN, 0};
        if (::poll(&wait_for, 1, 100) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t const got = ::read(channel[0], chunk, sizeof chunk);
        at_end = got <= 0;
        if (got > 0) {
            received.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(channel[0]);
    if (!at_end) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.ended = at_end;
    outcome.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.skipped = WIFEXITED(status) && WEXITSTATUS(status) == cannot_drop_privileges;
    if (received.size() >= sizeof outcome.answer) {
        std::memcpy(&outcome.answer, received.data(), sizeof outcome.answer);
        std::size_t from = sizeof outcome.answer;
        for (std::size_t end; (end = received.find('\0', from)) != std::string::npos; from = end + 1) {
            outcome.warnings.push_back(received.substr(from, end - from));
        }
    }
    return outcome;
}

// Fills the FIFO's pipe through a writer of the test's own, so that the
// next write finds no room.
void fill_pipe(std::string const& fifo) {
    int const fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string const block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
}

// True once the process holds the file open.
bool holds_open(pid_t pid, std::filesystem::path const& file) {
    struct stat wanted {};
    if (::stat(file.c_str(), &wanted) != 0) {
        return false;
    }
    std::error_code ignored;
    for (auto const& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        struct stat held {};
        if (::stat(entry.path().c_str(), &held) == 0 && held.st_ino == wanted.st_ino &&
            held.st_dev == wanted.st_dev) {
            return true;
        }
    }
    return false;
}

// Every entry under `folder`, as a path relative to it.
std::vector<std::string> names_in(std::filesystem::path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class HostNamedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::promise<void> ended;
        corvelin::sys_info::load_hardware_info({[&ended] { ended.set_value(); }});
        ASSERT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    }
};

TEST_F(HostNamedFiles, AreWrittenThroughReplacedOrRewrittenInPlaceAndEveryFailureIsNamed) {
    // The writing user must reach the scratch folder.
    uid_t const writer_uid = ::geteuid() == 0 ? nobody : ::geteuid();
    gid_t const writer_gid = ::geteuid() == 0 ? nobody : ::getegid();
    scratch_dir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);

    bool cannot_drop_root = false;
    // One row; a failed assertion ends the row alone.
    auto const run_case = [&](host_file_writer const& writer, host_file_case const& c) {
        auto const folder = dir.path() / (std::string(writer.name) + " - " + c.name);
        std::filesystem::create_directory(folder);
        std::string const path = folder / "host.file";
        auto const real = folder / "real.file";
        switch (c.at_path) {
            case target::nothing:
                break;
            case target::fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), c.file_mode), 0);
                break;
            case target::regular_file:
                scratch_dir::write_file(path, writer.old_content);
                break;
            case target::link_to_regular_file:
                scratch_dir::write_file(real, writer.old_content);
                std::filesystem::create_symlink("real.file", path);
                break;
            case target::link_to_nothing:
                std::filesystem::create_symlink("real.file", path);
                break;
            case target::chain_of_links_to_nothing:
                // The second link's target is taken from its own folder.
                std::filesystem::create_directory(folder / "sub");
                std::filesystem::create_symlink("real.file", folder / "sub" / "middle.link");
                std::filesystem::create_symlink(folder / "sub" / "middle.link", path);
                break;
            case target::link_into_missing_folder:
                std::filesystem::create_symlink("no-such-folder/real.file", path);
                break;
            case target::link_loop:
                std::filesystem::create_symlink("loop.link", path);
                std::filesystem::create_symlink("host.file", folder / "loop.link");
                break;
        }
        auto const content_file = content_file_at(c.at_path, folder);
        auto const names_before = names_in(folder);
        for (auto const& name : names_before) {
            ASSERT_EQ(::lchown((folder / name).c_str(), writer_uid, writer_gid), 0);
        }
        if (had_a_file(c.at_path)) {
            ASSERT_EQ(::chmod(content_file.c_str(), c.file_mode), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), writer_uid, writer_gid), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

        int read_end = -1;
        if (c.reader != fifo_reader::none) {
            read_end = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(read_end, 0);
        }
        if (c.reader == fifo_reader::takes_nothing || c.reader == fifo_reader::goes_away) {
            fill_pipe(path);
        }
        std::string received;
        std::thread reader;
        if (c.reader == fifo_reader::reads_all) {
            reader = std::thread([read_end, &received] {
                // Until the writer has come and gone; nothing is read
                // before poll sees it, as a FIFO that never had a writer
                // reads as ended.
                auto const deadline = std::chrono::steady_clock::now() + 20s;
                while (std::chrono::steady_clock::now() < deadline) {
                    pollfd wait_for{read_end, POLLIN, 0};
                    if (::poll(&wait_for, 1, 100) <= 0) {
                        continue;
                    }
                    char chunk[4096];
                    ssize_t const got = ::read(read_end, chunk, sizeof chunk);
                    if (got == 0) {
                        return;
                    }
                    if (got > 0) {
                        received.append(chunk, static_cast<std::size_t>(got));
                    }
                }
            });
        }
        std::thread closer;
        auto const leave_when_written_to = [&c, &closer, &read_end, &path](pid_t pid) {
            if (c.reader != fifo_reader::goes_away) {
                return;
            }
            // The reader leaves once the writer holds the FIFO open.
            closer = std::thread([pid, &read_end, &path] {
                auto const deadline = std::chrono::steady_clock::now() + 10s;
                while (!holds_open(pid, path) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(5ms);
                }
                std::this_thread::sleep_for(50ms);
                ::close(read_end);
                read_end = -1;
            });
        };

        auto const started = std::chrono::steady_clock::now();
        auto const outcome =
            run_in_child(
                [&writer, &path] {
                    ::umask(writer_umask);
                    return writer.write(path);
                },
                read_end, leave_when_written_to);
        auto const took = std::chrono::steady_clock::now() - started;
        if (closer.joinable()) {
            closer.join();
        }
        if (reader.joinable()) {
            reader.join();
        }
        if (read_end >= 0) {
            ::close(read_end);
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        if (outcome.skipped) {
            cannot_drop_root = true;
            return;
        }

        ASSERT_TRUE(outcome.ended) << "the write did not end within 20 s";
        ASSERT_EQ(outcome.end_signal, 0) << "the write ended the process";
        EXPECT_LT(took, 15s);
        bool const makes_a_file = !content_file.empty() && !had_a_file(c.at_path) && c.failure == nullptr;
        auto names_after = names_before;
        if (makes_a_file) {
            names_after.push_back(content_file.lexically_relative(folder).string());
            std::sort(names_after.begin(), names_after.end());
        }
        EXPECT_EQ(names_in(folder), names_after) << "a file was added or lost";
        if (c.at_path == target::fifo) {
            struct stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
        }
        if (is_link(c.at_path)) {
            EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link was replaced";
        }
        if (c.failure == nullptr) {
            EXPECT_TRUE(outcome.warnings.empty()) << outcome.warnings.front();
            std::string const content =
                c.at_path == target::fifo ? received : scratch_dir::read_file(content_file);
            if (makes_a_file) {
                EXPECT_TRUE(writer.is_made_content(content)) << content.substr(0, 200);
                struct stat status {};
                ASSERT_EQ(::lstat(content_file.c_str(), &status), 0);
                EXPECT_TRUE(S_ISREG(status.st_mode));
                EXPECT_EQ(status.st_mode & 07777, writer.new_file_mode & ~writer_umask);
                EXPECT_EQ(status.st_uid, writer_uid) << "made by the writer";
            } else {
                EXPECT_TRUE(writer.is_new_content(content)) << content.substr(0, 200);
            }
        } else {
            if (had_a_file(c.at_path)) {
                EXPECT_EQ(scratch_dir::read_file(content_file), writer.old_content);
            }
            ASSERT_EQ(outcome.warnings.size(), 1u) << "one warning for the failed write";
            EXPECT_NE(outcome.warnings[0].find(path), std::string::npos) << outcome.warnings[0];
            EXPECT_NE(outcome.warnings[0].find(c.failure), std::string::npos) << outcome.warnings[0];
        }
        if (writer.answers) {
            EXPECT_EQ(outcome.answer,
                      c.failure == nullptr ? error::success : error::hardware_report_write_failed);
        }
    };

    for (auto const& writer : host_file_writers()) {
        for (auto const& c : host_file_cases) {
            if (c.at_path == target::fifo && !writer.writes_fifos) {
                continue;
            }
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            run_case(writer, c);
            if (cannot_drop_root) {
                GTEST_SKIP() << "cannot write as a user other than root here";
            }
        }
    }
}

// A tool that passes "/dev/stdout" with its output sent to a file reaches
// that file through its own descriptor: the report joins what the descriptor
// writes, and the file it was opened on stays the one the descriptor holds.
TEST_F(HostNamedFiles, AReportThroughTheProcesssOwnDescriptorJoinsItsOutput) {
    for (char const* const descriptor_folder : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(descriptor_folder);
        scratch_dir dir;
        auto const output = dir.path() / "tool-output.txt";
        int const fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        ASSERT_TRUE(write_bytes(fd, "before\n", 7));

        std::string const path = descriptor_folder + std::to_string(fd);
        EXPECT_EQ(cvl_dump_device_info_to_file(path.c_str()), error::success);
        ASSERT_TRUE(write_bytes(fd, "after\n", 6));
        ::close(fd);

        struct stat now {};
        ASSERT_EQ(::stat(output.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << "the file the descriptor writes was replaced";
        std::string const content = scratch_dir::read_file(output);
        EXPECT_EQ(content.rfind("before\n" + report_start, 0), 0u) << content.substr(0, 200);
        EXPECT_NE(content.find("after\n"), std::string::npos) << "what the descriptor wrote next was lost";
        EXPECT_EQ(content.size() - content.find("after\n"), 6u);
    }
}

}  // namespace
