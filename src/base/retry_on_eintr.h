#pragma once

#include <cerrno>

// Makes a system call again for as long as a signal interrupts it before it did anything. Every
// other outcome, success or failure, goes back to the caller with errno as the call left it.
template<typename Call>
auto retry_on_eintr(Call &&call)
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}
