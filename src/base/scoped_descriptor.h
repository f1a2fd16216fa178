#pragma once

#include <unistd.h>

// Owns a file descriptor of the program's own housekeeping and closes it unchecked: nothing
// written through it needs the close's verdict (a writer whose data matters closes checked).
class ScopedDescriptor
{
public:
    explicit ScopedDescriptor(int fd) : fd(fd) {}
    ~ScopedDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ScopedDescriptor(const ScopedDescriptor &) = delete;
    ScopedDescriptor &operator=(const ScopedDescriptor &) = delete;
    int get() const { return fd; }

private:
    int fd;
};
