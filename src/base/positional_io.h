#pragma once

#include <QByteArray>

#include <sys/types.h>

// Whole-buffer pwrite()/pread() at an offset. False when the call failed (errno tells why) or
// the file ended first (errno untouched).
bool write_all_at(int fd, const QByteArray &bytes, off_t offset);
bool read_all_at(int fd, QByteArray &bytes, off_t offset);
