/*
 * Forwards loopback TCP connections to a local port and passes data on only after a set delay.
 * start() opens a listener and launches one thread, where run() owns the connections and drives
 * them from a single poll loop. Each round reads into a queue per direction with pull(), writes
 * what has come due with push(), closes finished or broken links and then accepts new ones. The
 * owner's thread reaches the loop through the stop flag and a wake pipe, and has to join it before
 * the descriptors may be closed.
 */
#include "delayrelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvel::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk
{
    Clock::time_point due;
    std::string data; // empty: the sender closed its side
    size_t offset = 0;
};

// One direction of a connection: bytes read from `from`, written to `to`
// once they are due.
struct Direction
{
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    bool readDone = false;  // EOF queued
    bool delivered = false; // EOF passed on
};

// The two directions share two sockets: up.from is down.to, and up.to is down.from. Closing both
// from ends therefore closes each socket exactly once.
struct Link
{
    Direction up;   // client -> server
    Direction down; // server -> client
    bool broken = false;
};

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    // Nagle would add its own delay on top of ours.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectLocal(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks, so the result is final here; in non-blocking mode
    // connect could return with EINPROGRESS.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

// The one slow line that every link shares.
struct Pace
{
    qint64 bytesPerSecond = 0;
    // The time at which the line has finished everything booked on it so far. It starts at the
    // clock's epoch, so an idle line holds nothing back.
    Clock::time_point free{};
};

// Reads what is there into the queue; false when the link broke.
bool pull(Direction &direction, int delayMs, Pace *pace = nullptr)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(direction.from, buffer, sizeof buffer);
        if (got > 0) {
            Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
            if (pace && pace->bytesPerSecond > 0) {
                // A chunk starts when the line is free and then takes its own transfer time. With
                // a 20 ms delay and 1000000 bytes per second, two chunks of 50000 bytes read at
                // time 0 are due at 70 ms and, from max(20, 70) + 50, at 120 ms.
                due = std::max(due, pace->free)
                    + std::chrono::microseconds(qint64(got) * 1000000 / pace->bytesPerSecond);
                pace->free = due;
            }
            direction.queue.push_back({due, std::string(buffer, size_t(got)), 0});
            continue;
        }
        if (got == 0) {
            // The end of the stream queues like data. Its due time ignores the pace and may lie
            // before that of the chunk ahead, but push() looks only at the front, so it cannot
            // overtake.
            direction.queue.push_back({Clock::now() + std::chrono::milliseconds(delayMs), {}, 0});
            direction.readDone = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        // A drained socket is the normal way out of the loop; other errors mean the link is lost.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Writes what is due; false when the link broke.
bool push(Direction &direction)
{
    const Clock::time_point now = Clock::now();
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
        Chunk &chunk = direction.queue.front();
        // pull() queues data only when it read at least one byte, so an empty string can only be
        // the end marker. Only the write side is shut, and the opposite direction keeps flowing.
        if (chunk.data.empty()) {
            ::shutdown(direction.to, SHUT_WR);
            direction.delivered = true;
            direction.queue.pop_front();
            continue;
        }
        const ssize_t sent = ::send(direction.to, chunk.data.data() + chunk.offset,
                                    chunk.data.size() - chunk.offset, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        chunk.offset += size_t(sent);
        // A short write means the socket buffer is full. The rest stays at the front with its
        // offset, and run() then polls for POLLOUT.
        if (chunk.offset < chunk.data.size())
            return true;
        direction.queue.pop_front();
    }
    return true;
}

bool hasDue(const Direction &direction, Clock::time_point now)
{
    return !direction.queue.empty() && direction.queue.front().due <= now;
}

} // namespace

DelayRelay::~DelayRelay()
{
    stop();
}

bool DelayRelay::start(quint16 upstreamPort, int delayMs, QString *error, qint64 bytesPerSecond)
{
    // Ends an earlier run first, because assigning to a std::thread that is still joinable
    // terminates the program.
    stop();
    m_upstreamPort = upstreamPort;
    m_delayMs = delayMs;
    m_bytesPerSecond = bytesPerSecond;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname() below fetches the number it picked.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 16) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe(m_wakeFds) != 0) {
        *error = QStringLiteral("relay: cannot listen on 127.0.0.1: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        // The message is built before this call, since closing descriptors could change errno. No
        // thread runs yet, so stop() only closes what was opened.
        stop();
        return false;
    }
    ::fcntl(m_listenFd, F_SETFL, ::fcntl(m_listenFd, F_GETFL) | O_NONBLOCK);
    m_port = ntohs(address.sin_port);
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void DelayRelay::stop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        const char wake = 1;
        // poll() may be waiting without a timeout, and the flag alone would not wake it. The byte
        // is not read back: the loop sees the flag and ends.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFds[1], &wake, 1);
        m_thread.join();
    }
    for (int *fd : {&m_listenFd, &m_wakeFds[0], &m_wakeFds[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_port = 0;
}

void DelayRelay::run()
{
    std::vector<std::unique_ptr<Link>> links;
    std::vector<pollfd> fds;
    // One pace for all links, passed to pull() for the server's side only.
    Pace pace;
    pace.bytesPerSecond = m_bytesPerSecond;
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        fds.clear();
        fds.push_back({m_listenFd, POLLIN, 0});
        fds.push_back({m_wakeFds[0], POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (const auto &link : links) {
            for (const Direction *direction : {&link->up, &link->down}) {
                // Only chunks still in the future set the timeout. Those already due wait for
                // POLLOUT instead, so a blocked receiver does not turn the loop into a busy one.
                if (!direction->queue.empty() && direction->queue.front().due > now)
                    next = std::min(next, direction->queue.front().due);
            }
            const short clientEvents = short((link->up.readDone ? 0 : POLLIN) | (hasDue(link->down, now) ? POLLOUT : 0));
            const short serverEvents = short((link->down.readDone ? 0 : POLLIN) | (hasDue(link->up, now) ? POLLOUT : 0));
            fds.push_back({link->up.from, clientEvents, 0});
            fds.push_back({link->down.from, serverEvents, 0});
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
            // Rounds up to whole milliseconds: 20001 microseconds become 21. Rounding down would
            // wake too early and spin with a timeout of 0 through the last fraction.
            timeout = int((wait + 999) / 1000);
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            break;

        // Entries 0 and 1 are the listener and the pipe, so link i sits at 2 + 2i and 3 + 2i.
        // Links may be removed or added only after this loop, or the pairs no longer match.
        for (size_t i = 0; i < links.size(); ++i) {
            Link &link = *links[i];
            const pollfd &client = fds[2 + 2 * i];
            const pollfd &server = fds[3 + 2 * i];
            if ((client.revents & (POLLIN | POLLHUP | POLLERR)) && !link.up.readDone)
                link.broken |= !pull(link.up, m_delayMs);
            if ((server.revents & (POLLIN | POLLHUP | POLLERR)) && !link.down.readDone)
                link.broken |= !pull(link.down, m_delayMs, &pace);
            // Runs whatever poll reported, because a chunk can come due by timeout alone.
            link.broken |= !push(link.up);
            link.broken |= !push(link.down);
        }
        for (auto it = links.begin(); it != links.end();) {
            Link &link = **it;
            if (link.broken || (link.up.delivered && link.down.delivered)) {
                ::close(link.up.from);
                ::close(link.down.from);
                it = links.erase(it);
            } else {
                ++it;
            }
        }

        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int client = ::accept(m_listenFd, nullptr, nullptr);
                if (client < 0)
                    break;
                const int server = connectLocal(m_upstreamPort);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                setNonBlocking(client);
                auto link = std::make_unique<Link>();
                link->up.from = client;
                link->up.to = server;
                link->down.from = server;
                link->down.to = client;
                links.push_back(std::move(link));
            }
        }
    }
    for (const auto &link : links) {
        ::close(link->up.from);
        ::close(link->down.from);
    }
}

} // namespace orvel::bench
