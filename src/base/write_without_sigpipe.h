#pragma once

#include <cstddef>

#include <sys/types.h>

// write() that fails with EPIPE when the reader went away, instead of raising SIGPIPE, which
// would end the program.
ssize_t write_without_sigpipe(int fd, const char *data, std::size_t size);
