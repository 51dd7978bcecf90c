#include "shell/mainwindow.h"

#include "app/configmanager.h"
#include "app/format.h"
#include "app/paths.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "theme/theme.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

QString primaryLabel(GameState state)
{
    switch (state) {
    case GameState::Checking:
        return QStringLiteral("CHECKING");
    case GameState::NotInstalled:
        return QStringLiteral("INSTALL");
    case GameState::Installed:
        return QStringLiteral("PLAY");
    case GameState::UpdateAvailable:
        return QStringLiteral("UPDATE");
    case GameState::Downloading:
        return QStringLiteral("DOWNLOADING");
    case GameState::Installing:
        return QStringLiteral("INSTALLING");
    case GameState::Verifying:
        return QStringLiteral("VERIFYING");
    case GameState::Repairing:
        return QStringLiteral("REPAIRING");
    case GameState::Launching:
        return QStringLiteral("LAUNCHING");
    case GameState::Running:
        return QStringLiteral("RUNNING");
    case GameState::Error:
        return QStringLiteral("RETRY");
    }
    return QStringLiteral("PLAY");
}

QString statusText(ServiceStatus status)
{
    switch (status) {
    case ServiceStatus::Connecting:
        return QStringLiteral("CONNECTING");
    case ServiceStatus::Online:
        return QStringLiteral("ONLINE");
    case ServiceStatus::Offline:
        return QStringLiteral("OFFLINE");
    case ServiceStatus::Maintenance:
        return QStringLiteral("MAINTENANCE");
    case ServiceStatus::Degraded:
        return QStringLiteral("DEGRADED");
    }
    return QString();
}

QLabel *label(const char *role, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setProperty("role", QString::fromLatin1(role));
    l->setWordWrap(true);
    return l;
}

QPushButton *button(const QString &text, const char *role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setProperty("role", QString::fromLatin1(role));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

MainWindow::MainWindow(ConfigManager *config, GameManager *game, ApiClient *api, QWidget *parent)
    : QWidget(parent)
    , m_config(config)
    , m_game(game)
    , m_api(api)
{
    const GameProfile &profile = GameProfile::instance();
    setWindowTitle(profile.title);
    if (m_config) {
        resize(m_config->intValue(QStringLiteral("window.width"), 1400),
               m_config->intValue(QStringLiteral("window.height"), 850));
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(56, 48, 56, 40);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    auto *wordmark = new QLabel(this);
    const QPixmap art(theme::resolveResourcePath(QStringLiteral("images/coldmeridian-wordmark.png")));
    if (!art.isNull()) {
        wordmark->setPixmap(art.scaledToHeight(72, Qt::SmoothTransformation));
    } else {
        wordmark->setText(profile.title);
        wordmark->setFont(theme::titleFont(40));
    }
    header->addWidget(wordmark);
    header->addStretch();
    m_status = label("meta", this);
    m_status->setWordWrap(false);
    header->addWidget(m_status, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto *note = label("meta", this);
    note->setText(QStringLiteral("Preview window: the launcher's full interface is still being built."));
    layout->addWidget(note);
    layout->addStretch();

    m_stateLine = label("pageTitle", this);
    layout->addWidget(m_stateLine);
    m_information = label("body", this);
    layout->addWidget(m_information);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_progress->hide();
    layout->addWidget(m_progress);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    auto *branch = label("sectionLabel", this);
    branch->setText(QStringLiteral("BRANCH"));
    branch->setWordWrap(false);
    actions->addWidget(branch);
    m_channels = new QComboBox(this);
    for (const ReleaseChannel &channel : profile.channels)
        m_channels->addItem(channel.name, channel.id);
    actions->addWidget(m_channels);
    m_verify = button(QStringLiteral("Verify files"), "secondary", this);
    actions->addWidget(m_verify);
    auto *folderButton = button(QStringLiteral("Install folder..."), "secondary", this);
    actions->addWidget(folderButton);
    actions->addStretch();
    m_cancel = button(QStringLiteral("Cancel"), "danger", this);
    m_cancel->hide();
    actions->addWidget(m_cancel);
    m_primary = button(QStringLiteral("CHECKING"), "secondary", this);
    m_primary->setMinimumSize(210, 54);
    m_primary->setFont(theme::displayFont(14, 600, 0));
    actions->addWidget(m_primary);
    layout->addLayout(actions);

    m_folder = label("meta", this);
    layout->addWidget(m_folder);

    if (!m_game)
        return;

    connect(m_primary, &QPushButton::clicked, m_game, &GameManager::primaryAction);
    connect(m_cancel, &QPushButton::clicked, m_game, &GameManager::cancel);
    connect(m_verify, &QPushButton::clicked, m_game, &GameManager::verifyFiles);
    connect(folderButton, &QPushButton::clicked, this, &MainWindow::chooseInstallFolder);
    connect(m_channels, &QComboBox::activated, this, [this](int index) {
        m_game->switchChannel(m_channels->itemData(index).toString());
    });

    connect(m_game, &GameManager::stateChanged, this, &MainWindow::onStateChanged);
    connect(m_game, &GameManager::serviceStatusChanged, this,
            &MainWindow::onServiceStatusChanged);
    connect(m_game, &GameManager::downloadProgressChanged, this,
            &MainWindow::onDownloadProgress);
    connect(m_game, &GameManager::verificationProgressChanged, this,
            &MainWindow::onVerificationProgress);
    connect(m_game, &GameManager::errorOccurred, this, &MainWindow::onError);
    connect(m_game, &GameManager::installPathChanged, this, [this] { refreshInformation(); });
    connect(m_game, &GameManager::channelChanged, this, [this] { refreshInformation(); });

    onServiceStatusChanged(ServiceStatus::Connecting, QString());
    onStateChanged(m_game->state(), m_game->stateDetail());
}

MainWindow::~MainWindow() = default;

void MainWindow::onStateChanged(GameState state, const QString &detail)
{
    const bool busy = GameManager::isBusyState(state);
    m_stateLine->setText(detail.isEmpty() ? GameManager::stateName(state) : detail);
    m_primary->setText(primaryLabel(state));
    m_primary->setEnabled(state == GameState::NotInstalled || state == GameState::Installed
                          || state == GameState::UpdateAvailable || state == GameState::Error);
    m_progress->setVisible(busy);
    if (state == GameState::Installing)
        m_progress->setRange(0, 0);
    else
        m_progress->setRange(0, 1000);
    m_cancel->setVisible(busy && m_game->isBusy());
    m_verify->setEnabled(!busy);
    m_channels->setEnabled(!busy);
    if (!busy)
        refreshInformation();
}

void MainWindow::onServiceStatusChanged(ServiceStatus status, const QString &detail)
{
    m_status->setText(statusText(status));
    m_status->setToolTip(detail);
}

void MainWindow::onDownloadProgress(const DownloadProgress &progress)
{
    if (progress.bytesTotal <= 0)
        return;
    m_progress->setValue(int(1000.0 * double(progress.bytesReceived) / double(progress.bytesTotal)));
    QString text = QStringLiteral("%1 / %2").arg(format::bytes(progress.bytesReceived),
                                                 format::bytes(progress.bytesTotal));
    if (progress.bytesPerSecond > 0)
        text += QStringLiteral("   ") + format::rate(progress.bytesPerSecond);
    if (progress.secondsRemaining > 0)
        text += QStringLiteral("   ") + format::timeRemaining(progress.secondsRemaining);
    m_information->setText(text);
}

void MainWindow::onVerificationProgress(double fraction, const QString &currentFile)
{
    m_progress->setValue(int(1000.0 * fraction));
    m_information->setText(currentFile.isEmpty()
                               ? QStringLiteral("%1%").arg(std::lround(fraction * 100.0))
                               : currentFile);
}

void MainWindow::onError(const QString &message, const QString &detail)
{
    QMessageBox box(QMessageBox::Warning, GameProfile::instance().title, message,
                    QMessageBox::Ok, this);
    box.setDetailedText(detail);
    box.exec();
}

void MainWindow::chooseInstallFolder()
{
    QString start = m_game->installPath();
    if (start.isEmpty())
        start = paths::defaultGamesDirectory();
    const QString folder = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Choose the installation folder"), start);
    if (!folder.isEmpty())
        m_game->setInstallPath(folder);
}

void MainWindow::refreshInformation()
{
    QStringList parts;
    parts << QStringLiteral("BRANCH %1").arg(m_game->currentChannelInfo().name.toUpper());
    const QString version = m_game->installedVersion();
    if (!version.isEmpty())
        parts << QStringLiteral("BUILD %1").arg(version);
    const qint64 pending = m_game->pendingDownloadBytes();
    if (pending >= 1)
        parts << QStringLiteral("DOWNLOAD %1").arg(format::bytes(pending));
    m_information->setText(parts.join(QStringLiteral("   ")));

    const int index = m_channels->findData(m_game->currentChannel());
    if (index >= 0)
        m_channels->setCurrentIndex(index);
    QString folder = m_game->installPath();
    if (folder.isEmpty())
        folder = QStringLiteral("%1 (default)").arg(GameManager::defaultInstallPath());
    m_folder->setText(QStringLiteral("Install folder: %1").arg(QDir::toNativeSeparators(folder)));
}

} // namespace orvel
