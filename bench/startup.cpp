// Start-up: time from process start to the first paint of the launcher's
// main window, against a bare Qt Widgets window (one QLabel) started the
// same way in the same run; and the launcher's peak resident memory once it
// idles on the home page. Each measured process is this program started
// again in a child mode, with its own temporary home, so that nothing of
// the user's is read or written and no update check leaves the machine.
#include "app/application.h"
#include "shell/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

constexpr int kRuns = 15;

// Prints one line for the parent and quits at the first paint of watched.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *watched, std::function<void()> painted)
        : m_painted(std::move(painted))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            watched->removeEventFilter(this);
            // After this paint has reached the screen.
            QTimer::singleShot(0, qApp, m_painted);
        }
        return false;
    }

private:
    std::function<void()> m_painted;
    bool m_done = false;
};

void report(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long peakResidentKiB()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss; // KiB on Linux
#endif
    return -1;
}

int childBare(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Orvel"));
    FirstPaint watch(&label, [] {
        report("painted");
        QCoreApplication::quit();
    });
    label.show();
    return app.exec();
}

orvel::MainWindow *findMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<orvel::MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

// The launcher's own start-up, as main() runs it; idleMs > 0 keeps it on
// the home page that long after the first paint and reports its memory.
int childLauncher(int argc, char **argv, int idleMs)
{
    orvel::Application app(argc, argv);
    if (!app.initialize())
        return 1;
    orvel::MainWindow *window = findMainWindow();
    if (!window)
        return 2;
    FirstPaint watch(window, [idleMs] {
        if (idleMs <= 0) {
            report("painted");
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(idleMs, qApp, [] {
            report(QByteArray("rss " + QByteArray::number(qlonglong(peakResidentKiB())))
                       .constData());
            QCoreApplication::quit();
        });
    });
    return app.exec();
}

struct Child
{
    QString mode;
    QStringList extra;
};

// One child run in a fresh home; the line it printed, and the wall time
// from starting it to that line.
bool runChild(const Child &child, QByteArray *line, double *ms)
{
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/OrvelGames/Launcher"));
    // No update check: the profile's hosts are not ours to reach from here.
    QFile settings(config + QStringLiteral("/OrvelGames/Launcher/launcher.json"));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write(QJsonDocument(QJsonObject{
                       {"launcher", QJsonObject{{"autoCheckUpdates", false}}}})
                       .toJson());
    settings.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QElapsedTimer timer;
    timer.start();
    process.start(QCoreApplication::applicationFilePath(), QStringList{child.mode} + child.extra);
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(30000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
    }
    *ms = double(timer.nsecsElapsed()) / 1e6;
    *line = process.readLine().trimmed();
    process.waitForFinished(30000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

int drive(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each entry is measured kRuns times, interleaved, so that a slow spell
    // of the machine touches every entry alike. The first is the reference.
    const std::vector<std::pair<const char *, Child>> entries = {
        {"bare window", {QStringLiteral("--child-bare"), {}}},
        {"launcher", {QStringLiteral("--child-launcher"), {}}},
    };
    std::vector<std::vector<double>> times(entries.size());
    for (int run = 0; run < kRuns; ++run) {
        for (size_t i = 0; i < entries.size(); ++i) {
            QByteArray line;
            double ms = 0;
            if (!runChild(entries[i].second, &line, &ms) || line != "painted") {
                std::fprintf(stderr, "startup: the %s run failed\n", entries[i].first);
                return 1;
            }
            times[i].push_back(ms);
        }
    }
    const double reference = median(times[0]);
    std::printf("startup: process start to first paint, median of %d runs each\n", kRuns);
    for (size_t i = 0; i < entries.size(); ++i) {
        const double m = median(times[i]);
        std::printf("  %-14s %8.1f ms   %5.2f x the bare window\n", entries[i].first, m,
                    m / reference);
    }
    const double ratio = median(times[1]) / reference;
    std::printf("  target: launcher at most 3 x the bare window: %s\n",
                ratio <= 3.0 ? "met" : "MISSED");

    QByteArray line;
    double ms = 0;
    if (!runChild({QStringLiteral("--child-launcher"), {QStringLiteral("--idle-ms"), "3000"}},
                  &line, &ms)
        || !line.startsWith("rss ")) {
        std::fprintf(stderr, "startup: the idle run failed\n");
        return 1;
    }
    const double mb = line.mid(4).toDouble() / 1024.0;
    if (mb < 0) {
        std::printf("startup: peak resident memory not measurable on this system\n");
    } else {
        std::printf("startup: launcher idle on the home page for 3 s, peak resident memory "
                    "%.1f MiB (target under 120 MB: %s)\n",
                    mb, mb * 1.048576 < 120.0 ? "met" : "MISSED");
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--child-bare")
        return childBare(argc, argv);
    if (mode == "--child-launcher") {
        int idleMs = 0;
        if (argc > 3 && QByteArray(argv[2]) == "--idle-ms")
            idleMs = QByteArray(argv[3]).toInt();
        return childLauncher(argc, argv, idleMs);
    }
    return drive(argc, argv);
}
