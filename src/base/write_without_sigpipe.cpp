#include "base/write_without_sigpipe.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

// The signal is held back on this thread only, for the one call, so other threads and the
// program's own handling of SIGPIPE are left as they were.
ssize_t write_without_sigpipe(int fd, const char *data, std::size_t size)
{
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int error_number = errno;
    if (written < 0 && error_number == EPIPE && !sigismember(&previous, SIGPIPE)) {
        // The signal is now pending on this thread; take it before unblocking.
        const timespec no_wait{};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error_number;
    return written;
}
