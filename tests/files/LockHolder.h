#pragma once

#include "core/FileDescriptor.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

/// Another process that holds a lock on a file until this object ends. (Not this process:
/// reading the file here would drop its record locks, which belong to the process.)
class LockHolder {
public:
    LockHolder(const std::filesystem::path& file, const std::function<int(int)>& lock) {
        int locked[2], release[2];
        EXPECT_EQ(::pipe(locked), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(file.c_str(), O_RDWR);
            const char ok = fd >= 0 && lock(fd) == 0 ? 'y' : 'n';
            if (::write(locked[1], &ok, 1) != 1)
                ::_exit(2);
            char any;
            while (::read(release[0], &any, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        release_ = blobview::FileDescriptor(release[1]);
        char ok = 0;
        EXPECT_EQ(::read(locked[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y') << "the lock cannot be taken";
        ::close(locked[0]);
    }
    ~LockHolder() {
        release_.reset(); // the holder ends, and its lock with it
        ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t pid_ = -1;
    blobview::FileDescriptor release_;
};
