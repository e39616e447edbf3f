// The socket waits' test seam, the same on both systems.
#include <atomic>

#include "platform/tcp_socket.h"

namespace orv::platform {

namespace {
std::atomic<TcpWaitHook> g_hook{nullptr};
}

void SetTcpWaitHook(TcpWaitHook hook) { g_hook.store(hook); }

int RunTcpWaitHook(int fd, short events, int timeoutMs) {
    const TcpWaitHook hook = g_hook.load();
    return hook ? hook(fd, events, timeoutMs) : timeoutMs;
}

}  // namespace orv::platform
