#pragma once

#include <QString>

#include <atomic>
#include <thread>

namespace orvel::test {

// Swaps a folder for a link to elsewhere and back, over and over on a thread
// of its own, the way a hostile local process would race the launcher. Each
// swap is one atomic exchange of the folder with a link parked beside it, so
// the folder's name always names either the real folder or the link. Linux
// only; elsewhere isSupported() is false and nothing happens.
class FolderSwapper
{
public:
    FolderSwapper(const QString &folder, const QString &linkTarget);
    ~FolderSwapper();
    FolderSwapper(const FolderSwapper &) = delete;
    FolderSwapper &operator=(const FolderSwapper &) = delete;

    static bool isSupported();
    bool isReady() const { return m_ready; }

    // Starts or resumes swapping; the link stays in place for holdMicroseconds
    // each time (and so does the folder).
    void resume(int holdMicroseconds = 20);
    // Stops swapping with the real folder back at its name.
    void pause();
    // One swap, from the folder to the link, without the thread.
    bool swapToLink();
    bool swapBack();
    // Times the link stood at the folder's name.
    int swaps() const { return m_swaps.load(); }

private:
    bool exchange();
    void run();

    QByteArray m_folder;
    QByteArray m_parked;
    bool m_ready = false;
    bool m_linkIn = false;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_idle{true};
    std::atomic<int> m_holdUs{20};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

} // namespace orvel::test
