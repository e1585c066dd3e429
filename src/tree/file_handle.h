#pragma once

#include <unistd.h>

#include <utility>

// An open file descriptor that closes when the handle goes.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : descriptor(fd) {}
    FileHandle(FileHandle &&other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}
    FileHandle &operator=(FileHandle &&other) noexcept
    {
        if (this != &other) {
            reset();
            descriptor = std::exchange(other.descriptor, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { reset(); }

    int fd() const { return descriptor; }
    bool is_open() const { return descriptor >= 0; }
    void reset()
    {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor = -1;
};
