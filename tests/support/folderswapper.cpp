/*
 * Exchanges a folder with a symlink parked beside it under a .swap name, using renameat2 so that
 * both names change in one step. A worker thread repeats this while active; pause() lowers the
 * flag and waits until the worker has put the folder back and reported idle, after which the
 * caller may swap by hand. m_linkIn, which records which of the two stands at the folder's name,
 * is a plain bool and relies on that handover.
 */
#include "support/folderswapper.h"

#include <QFile>
#include <QThread>

#ifdef Q_OS_LINUX
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvel::test {

FolderSwapper::FolderSwapper(const QString &folder, const QString &linkTarget)
    : m_folder(QFile::encodeName(folder)), m_parked(QFile::encodeName(folder + QStringLiteral(".swap")))
{
#ifdef Q_OS_LINUX
    m_ready = ::symlink(QFile::encodeName(linkTarget).constData(), m_parked.constData()) == 0;
    if (m_ready)
        m_thread = std::thread([this] { run(); });
#else
    Q_UNUSED(linkTarget);
#endif
}

FolderSwapper::~FolderSwapper()
{
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    // The worker has been joined, so m_linkIn is settled. The folder must go back before the
    // unlink below, since otherwise the parked name would be the real folder and not the link.
    if (m_linkIn)
        exchange();
#ifdef Q_OS_LINUX
    if (m_ready)
        ::unlink(m_parked.constData());
#endif
}

bool FolderSwapper::isSupported()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool FolderSwapper::exchange()
{
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, m_folder.constData(), AT_FDCWD, m_parked.constData(), RENAME_EXCHANGE)
        != 0)
        return false;
    // Flipped only after a successful exchange, so a failed one leaves it matching the disk.
    m_linkIn = !m_linkIn;
    return true;
#else
    return false;
#endif
}

void FolderSwapper::run()
{
    while (!m_quit.load()) {
        if (!m_active.load()) {
            // Once, on the way to idle: from then on the folder is the
            // caller's to swap by hand.
            if (!m_idle.load()) {
                if (m_linkIn)
                    exchange();
                m_idle = true;
            }
            QThread::usleep(50);
            continue;
        }
        m_idle = false;
        if (!m_linkIn && exchange())
            ++m_swaps;
        QThread::usleep(m_holdUs.load());
        if (m_linkIn)
            exchange();
        QThread::usleep(m_holdUs.load());
    }
}

void FolderSwapper::resume(int holdMicroseconds)
{
    m_holdUs = holdMicroseconds;
    m_idle = false;
    m_active = true;
}

void FolderSwapper::pause()
{
    m_active = false;
    if (!m_thread.joinable())
        return;
    while (!m_idle.load())
        QThread::usleep(20);
}

bool FolderSwapper::swapToLink()
{
    pause();
    if (m_linkIn || !exchange())
        return false;
    ++m_swaps;
    return true;
}

bool FolderSwapper::swapBack()
{
    return !m_linkIn || exchange();
}

} // namespace orvel::test
