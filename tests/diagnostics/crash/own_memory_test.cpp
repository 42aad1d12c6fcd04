// Reads of the process's own memory for the crash path, on a fixture of
// pages that cannot be read in each of the ways a crashed game's can't: no
// access, past the end of the mapped file, not mapped at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/crash/own_memory.h"
#include "support/scratch_dir.h"

namespace {

using corvelin::test::scratch_dir;

constexpr std::size_t page = 4096;

struct read_case {
    char const* name;
    std::size_t offset;  // from the fixture's start
    std::size_t size;
    std::size_t expected;
};

// Pages: 0 and 1 readable, 2 without access, 3 readable, 4 of a file one
// page long mapped over two, 5 past that file's end, 6 unmapped.
std::vector<read_case> const cases = {
    {"two readable pages", 0, 2 * page, 2 * page},
    {"from within a page up to one without access", 100, 3 * page, 2 * page - 100},
    {"a page without access", 2 * page, 8, 0},
    {"the file's page up to the page past its end", 4 * page, 2 * page, page},
    {"past the file's end", 5 * page, 8, 0},
    {"an unmapped page", 6 * page, page, 0},
};

struct fixture_pages {
    std::uint8_t* base = nullptr;

    explicit fixture_pages(std::string const& file_path) {
        void* const memory = mmap(nullptr, 7 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<std::uint8_t*>(memory);
        for (std::size_t i = 0; i < 4 * page; ++i) {
            base[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        mprotect(base + 2 * page, page, PROT_NONE);
        std::ofstream(file_path) << std::string(page, 'f');
        int const fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
        mmap(base + 4 * page, 2 * page, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
        close(fd);
        munmap(base + 6 * page, page);
    }
    ~fixture_pages() { munmap(base, 7 * page); }
};

void refuse_process_vm_readv() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// What each case read, in a child process (the filter stays with the
// process that installs it): the byte counts, then whether the bytes match.
struct child_findings {
    bool refused;
    std::size_t read[8];
    bool same_bytes[8];
    std::size_t whole_pages;
    int memory_unreadable_reason;
};

// `findings` is shared memory, mapped before the fixture so that nothing
// takes the fixture's hole.
void read_in_child(std::uint8_t const* base, bool refuse, child_findings* findings) {
    pid_t const child = fork();
    if (child == 0) {
        if (refuse) {
            refuse_process_vm_readv();
        }
        findings->refused = syscall(SYS_process_vm_readv, getpid(), nullptr, 0, nullptr, 0, 0) < 0 && errno == EPERM;
        static std::uint8_t out[4 * page];
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::memset(out, 0, sizeof(out));
            std::size_t const got =
                corvelin::own_memory::read(reinterpret_cast<std::uint64_t>(base + cases[i].offset), out, cases[i].size);
            findings->read[i] = got;
            findings->same_bytes[i] = std::memcmp(out, base + cases[i].offset, got) == 0;
        }
        findings->whole_pages = corvelin::own_memory::read_pages(reinterpret_cast<std::uint64_t>(base), out, 4);
        findings->memory_unreadable_reason = corvelin::own_memory::unreadable_reason();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reads ended the child: status " << status;
}

// Through process_vm_readv and, where it is refused, page by page: the same
// counts, up to the first byte that cannot be read, and never a fault.
TEST(OwnMemory, ReadsStopAtTheFirstUnreadablePageWhetherOrNotProcessVmReadvIsRefused) {
    scratch_dir scratch;
    auto* const shared = static_cast<child_findings*>(
        mmap(nullptr, sizeof(child_findings), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    fixture_pages const fixture(scratch / "one-page");
    for (bool const refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "process_vm_readv refused" : "process_vm_readv allowed");
        *shared = child_findings{};
        read_in_child(fixture.base, refuse, shared);
        child_findings const& findings = *shared;
        EXPECT_EQ(findings.refused, refuse);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(findings.read[i], cases[i].expected);
            EXPECT_TRUE(findings.same_bytes[i]);
        }
        EXPECT_EQ(findings.whole_pages, 2u);
        EXPECT_EQ(findings.memory_unreadable_reason, 0);
    }
    munmap(shared, sizeof(child_findings));
}

}  // namespace
