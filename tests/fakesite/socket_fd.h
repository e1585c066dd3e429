#pragma once

#include <cstdint>

// A socket as the system names it, without the system's socket headers.
#ifdef _WIN32
using SocketFd = std::uintptr_t;  // SOCKET
constexpr SocketFd no_socket = ~SocketFd(0);
#else
using SocketFd = int;
constexpr SocketFd no_socket = -1;
#endif
