#include "media/helper/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media_deadline.h"

namespace helper_process {

namespace {

constexpr int lesson_fd = 3;
constexpr int background_nice = 19;
constexpr rlim_t address_space = rlim_t(1) << 30;

}  // namespace

bool harden()
{
    // Nothing but what the window hands over, and nothing to leave behind.
    closefrom(STDERR_FILENO + 1);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return false;
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGPIPE, SIG_IGN);
    // An MP4 past a file size limit is a failed write, told to the window.
    std::signal(SIGXFSZ, SIG_IGN);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer reserves terabytes of address space for itself.)
    const rlimit bounded{address_space, address_space};
    setrlimit(RLIMIT_AS, &bounded);
#endif
    return true;
}

// Waits for the first message, which brings the descriptors (3: the lesson, 4: the MP4)
// and "MODE SLICE_MS FAULT" padded to media_start_bytes. A program not given a lesson
// within idle_ms ends.
bool take_lesson(std::string &mode, int &slice_ms, std::string &fault, int &lesson, int &mp4)
{
    constexpr int idle_ms = 30000;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, idle_ms) != 1) return false;
    char text[media_start_bytes + 1] = {};
    int fds[2] = {-1, -1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof fds)] = {};
    iovec io{text, media_start_bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
    ssize_t got;
    do {
        got = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    if (got != media_start_bytes) return false;
    int count = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            count = int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            std::memcpy(fds, CMSG_DATA(c), sizeof(int) * size_t(std::min(count, 2)));
        }
    if (count < 1 || count > 2) return false;
    // Moved out of the way first: a received descriptor may already bear a wanted number.
    for (int i = 0; i < count; ++i) {
        const int high = fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
        ::close(fds[i]);
        fds[i] = high;
    }
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0 || dup2(fds[i], lesson_fd + i) != lesson_fd + i) return false;
        ::close(fds[i]);
    }
    lesson = lesson_fd;
    mp4 = count == 2 ? lesson_fd + 1 : -1;
    char mode_text[16] = {}, fault_text[17] = {};
    if (std::sscanf(text, "%15s %d %16s", mode_text, &slice_ms, fault_text) != 3) return false;
    mode = mode_text;
    fault = std::string(fault_text) == "-" ? "" : fault_text;
    slice_ms = std::max(0, slice_ms);
    return (mode == "check" && count == 1) || (mode == "convert" && count == 2);
}

void let_go_of_files(int, int) {}

void lower_priority() { setpriority(PRIO_PROCESS, 0, background_nice); }

void stand_still()
{
    for (;;) pause();
}

void fault_on_a_bad_address()
{
    // As the system ends it: a sanitizer's report of it is of no use.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

void break_reads(int fd)
{
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) dup2(folder, fd);
}

}  // namespace helper_process
