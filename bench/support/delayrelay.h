#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>

namespace orvel::bench {

// A TCP forwarder on 127.0.0.1 that holds every chunk for a fixed time in
// each direction, so a local server looks as far away as a real content
// host. It runs on a thread of its own; TLS passes through untouched.
class DelayRelay
{
public:
    DelayRelay() = default;
    ~DelayRelay();
    DelayRelay(const DelayRelay &) = delete;
    DelayRelay &operator=(const DelayRelay &) = delete;

    // bytesPerSecond > 0 also paces the server's bytes, over all links
    // together, like one slow line.
    bool start(quint16 upstreamPort, int delayMs, QString *error, qint64 bytesPerSecond = 0);
    void stop();
    quint16 port() const { return m_port; }

private:
    void run();

    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    quint16 m_port = 0;
    quint16 m_upstreamPort = 0;
    int m_delayMs = 0;
    qint64 m_bytesPerSecond = 0;
};

} // namespace orvel::bench
