/*
 * Builds one scrolling column of setting rows and ties each control to the object that owns its
 * value: the config for stored keys, the game manager for branch, folder and verification, the
 * system's own entry for autostart. Config and game may each be null; the page still appears, with
 * defaults and without those connections. User changes go out through signals as they happen.
 * After a reset, refreshControls and refreshInstallInfo read the values back into the page. The
 * tray row is the one part that may join after construction, through setTrayAvailable.
 */
#include "pages/settingspage.h"

#include "app/autostart.h"
#include "app/configmanager.h"
#include "app/format.h"
#include "app/logging.h"
#include "app/paths.h"
#include "app/platform/autostartentry.h"
#include "data/gameprofile.h"
#include "game/gamemanager.h"
#include "pages/pagehelpers.h"
#include "pages/pathfield.h"
#include "pages/settingrow.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/channelselector.h"
#include "widgets/modaldialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace orvel {

namespace {

// The parent given here owns the button only at first: SettingRow::setControl re-parents a button
// that is itself a row's control.
QPushButton *roleButton(const QString &text, const char *role, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("role", QString::fromLatin1(role));
    button->setCursor(Qt::PointingHandCursor);
    // Enter presses a focused button here as it does in a dialog.
    button->setAutoDefault(true);
    return button;
}

} // namespace

// Takes the shared game profile; the constructor below does all the building, for whichever
// profile it is handed.
SettingsPage::SettingsPage(ConfigManager *config, GameManager *game, QWidget *parent)
    : SettingsPage(config, game, GameProfile::instance(), parent)
{
}

// Rows appear in the order they are added, as addRow appends to the column. Each control that
// shows a saved or current value gets it before its change signal is connected, so that building
// the page does not write the values back or switch the branch. Keep that order when adding a row.
SettingsPage::SettingsPage(ConfigManager *config, GameManager *game, const GameProfile &profile,
                           QWidget *parent)
    : Page(parent)
    , m_config(config)
    , m_game(game)
    , m_gameTitle(profile.title)
    , m_estimatedInstallSize(profile.estimatedInstallSize)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // With no horizontal scrolling, content wider than the view would be cut off, so long texts in
    // the column have to wrap.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    // The column keeps its reading width on a wide window; the holder lets
    // it sit at the left with free space beside it.
    auto *holder = new QWidget(scroll);
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(holder);
    m_column->setMaximumWidth(760);
    holderLayout->addWidget(m_column);
    holderLayout->addStretch();
    scroll->setWidget(holder);

    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin, theme::metric::pageMargin);
    column->setSpacing(0);

    column->addWidget(plainLabel(tr("Settings"), theme::font(theme::Type::PageHeading),
                                 theme::color::text, m_column));
    column->addSpacing(24);

    // Launcher
    addSectionHeader(column, tr("Launcher"));
    addToggleRow(column, tr("Remember window size and position"),
                 tr("Reopens the launcher where you last left it."),
                 QStringLiteral("launcher.rememberWindowGeometry"), true);
    addToggleRow(column, tr("Check for updates on startup"),
                 tr("Contacts the Orvel Games servers when the launcher opens."),
                 QStringLiteral("launcher.autoCheckUpdates"), true);
    // Without support no box or row is made. refreshControls and setTrayAvailable therefore test
    // their pointers before touching them.
    if (autostart::isSupported()) {
        m_startWithSystem = new QCheckBox(m_column);
        m_startWithSystem->setCursor(Qt::PointingHandCursor);
        // The entry itself is the record; the stored flag is never read back.
        m_startWithSystem->setChecked(autostart::isEnabled());
        connect(m_startWithSystem, &QCheckBox::toggled, this, &SettingsPage::setStartWithSystem);
        // Read straight from the config because the tray row, which edits this key, has not been
        // made yet. The fallback of false matches the default that row uses.
        const bool toTray =
            m_config && m_config->boolValue(QStringLiteral("launcher.minimizeToTray"), false);
        m_startWithSystemRow =
            addRow(column, startWithSystemLabel(),
                   startWithSystemDescription(QSystemTrayIcon::isSystemTrayAvailable(), toTray),
                   m_startWithSystem);
    }
    // The tray may come later than the launcher (a panel that starts after
    // it); its row is then put in here when it does.
    m_trayRowIndex = column->count();
    // Has to follow the startup row, whose description this call updates, and the line that stores
    // m_trayRowIndex. When a tray is there already, the new row lands exactly at that index and
    // stays where it is.
    setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());

    // The game
    addSectionHeader(column, m_gameTitle);
    m_channelSelector = new ChannelSelector(m_column);
    m_channelSelector->setProfile(profile);
    if (m_game)
        m_channelSelector->setChannelId(m_game->currentChannel());
    addRow(column, tr("Build branch"),
           tr("Which stream of builds the launcher follows. Switching branch rechecks "
              "against that branch and downloads whatever differs."),
           m_channelSelector);
    if (m_game) {
        // The user's choice goes to the game manager, and the branch it reports comes back to the
        // selector. The selector thus also follows a change made somewhere other than this page.
        connect(m_channelSelector, &ChannelSelector::channelSelected, m_game,
                &GameManager::switchChannel);
        connect(m_game, &GameManager::channelChanged, m_channelSelector,
                &ChannelSelector::setChannelId);
    }

    // A row holds a single control, so the path field and its button share a holder. The row gives
    // its label to the holder alone, which is why the field gets an accessible name of its own.
    auto *folder = new QWidget(m_column);
    auto *folderLayout = new QHBoxLayout(folder);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(8);
    m_installFolder = new PathField(folder);
    m_installFolder->setMinimumWidth(260);
    m_installFolder->setAccessibleName(tr("Installation folder"));
    folderLayout->addWidget(m_installFolder);
    QPushButton *browse = roleButton(tr("Browse"), "secondary", folder);
    browse->setAccessibleDescription(tr("Choose the installation folder"));
    connect(browse, &QPushButton::clicked, this, &SettingsPage::browseInstallFolder);
    folderLayout->addWidget(browse);
    addRow(column, tr("Installation folder"),
           tr("Where the game files live. Changing this does not move an existing "
              "installation."),
           folder);
    // Sits in the column directly, below the folder row, and not inside a SettingRow, so rows()
    // passes over it. It stays empty until refreshInstallInfo fills it at the end of the
    // constructor.
    m_freeSpace = new QLabel(m_column);
    m_freeSpace->setTextFormat(Qt::PlainText);
    m_freeSpace->setFont(theme::font(theme::Type::Caption));
    theme::setTextColour(m_freeSpace, theme::color::textDim, QStringLiteral("padding: 8px 0;"));
    m_freeSpace->setIndent(0);
    column->addWidget(m_freeSpace);

    m_launchArguments = new QLineEdit(m_column);
    m_launchArguments->setMinimumWidth(320);
    m_launchArguments->setPlaceholderText(QStringLiteral("-windowed -log"));
    if (m_config)
        m_launchArguments->setText(m_config->stringValue(QStringLiteral("game.launchArguments")));
    // Runs on each edit, not just when the field loses focus, and also when the text is changed by
    // code: the clear() in resetSettings comes through here and stores an empty string.
    connect(m_launchArguments, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_config)
            m_config->setValue(QStringLiteral("game.launchArguments"), text);
    });
    addRow(column, tr("Launch arguments"),
           tr("Passed to the game executable on start. Leave empty unless you have "
              "been asked to set something here."),
           m_launchArguments);

    QPushButton *verify = roleButton(tr("Verify files"), "secondary", m_column);
    if (m_game)
        connect(verify, &QPushButton::clicked, m_game, &GameManager::verifyFiles);
    addRow(column, tr("Verify game files"),
           tr("Checks every installed file against the release manifest and "
              "redownloads anything missing or damaged."),
           verify);

    // Zero is the lowest value and means no limit: the special text replaces the number there, so
    // the box reads "Off" instead of "0.0 MB/s". One step up gives 0.5. Values are kept to one
    // decimal, so a stored 12.34 becomes 12.3 in the box.
    auto *speedLimit = new QDoubleSpinBox(m_column);
    speedLimit->setRange(0.0, 10000.0);
    speedLimit->setDecimals(1);
    speedLimit->setSingleStep(0.5);
    speedLimit->setSuffix(tr(" MB/s"));
    speedLimit->setSpecialValueText(tr("Off"));
    speedLimit->setAccessibleName(tr("Download speed limit"));
    // Keyboard focus goes to the line edit inside the spin box, so it needs the name as well; the
    // row would only name the box around it.
    if (auto *edit = speedLimit->findChild<QLineEdit *>())
        edit->setAccessibleName(speedLimit->accessibleName());
    if (m_config)
        speedLimit->setValue(m_config->value(QStringLiteral("launcher.downloadSpeedLimit"), 0).toDouble());
    connect(speedLimit, &QDoubleSpinBox::valueChanged, this, [this](double megabytes) {
        if (m_config)
            m_config->setValue(QStringLiteral("launcher.downloadSpeedLimit"), megabytes);
    });
    if (m_config) {
        // The limit is not in m_toggles, so refreshControls does not reach it and it listens for
        // the reset itself. A missing key reads as 0, which shows as "Off". With the box as
        // context, the connection ends when the box is destroyed.
        connect(m_config, &ConfigManager::reset, speedLimit, [this, speedLimit] {
            speedLimit->setValue(m_config->value(QStringLiteral("launcher.downloadSpeedLimit"), 0).toDouble());
        });
    }
    addRow(column, tr("Download speed limit"),
           tr("Caps how fast game files download, so that others on your connection "
              "keep some of it. Applies at once, also to a download under way."),
           speedLimit);

    // Appearance
    addSectionHeader(column, tr("Appearance"));
    QCheckBox *animations = addToggleRow(
        column, tr("Interface animations"),
        tr("Hover states, progress glides and status pulses. Turning this off does "
           "not change what the launcher can do, only how it moves."),
        QStringLiteral("appearance.animations"), true);
    // Joins the handler from addToggleRow that stores the value. It runs on a change of the box
    // only: building the page does not apply the stored setting to the theme.
    connect(animations, &QCheckBox::toggled, this, [](bool on) { theme::setAnimationsEnabled(on); });

    // Rounded, not cut: a ratio of 1.15 times 100 comes out just under 115 in binary floating
    // point, and would show as 114% if truncated.
    QLabel *scale = plainLabel(tr("%1%").arg(std::lround(devicePixelRatioF() * 100.0)),
                               theme::font(theme::Type::Body), theme::color::textMuted, m_column);
#ifdef Q_OS_WIN
    const QString scaleText = tr("The launcher follows your Windows display scaling.");
#else
    const QString scaleText = tr("The launcher follows your display scaling.");
#endif
    addRow(column, tr("Interface scale"), scaleText, scale);

    // Maintenance
    addSectionHeader(column, tr("Maintenance"));
    QPushButton *logs = roleButton(tr("Open logs"), "secondary", m_column);
    connect(logs, &QPushButton::clicked, this, &SettingsPage::openLogFolder);
    addRow(column, tr("Launcher logs"),
           tr("Useful when reporting a problem. Opens the folder containing the "
              "launcher log files."),
           logs);
    QPushButton *reset = roleButton(tr("Reset"), "danger", m_column);
    connect(reset, &QPushButton::clicked, this, &SettingsPage::resetSettings);
    addRow(column, tr("Reset launcher settings"),
           tr("Returns every launcher setting to its default. Installed game files "
              "are not touched."),
           reset);

    column->addSpacing(24);
    QLabel *configPath = plainLabel(
        tr("Configuration: %1")
            .arg(QDir::toNativeSeparators(m_config ? m_config->path() : paths::configFilePath())),
        theme::font(theme::Type::Caption), theme::color::textDim, m_column);
    configPath->setWordWrap(true);
    configPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(configPath);
    column->addStretch();

    if (m_game)
        connect(m_game, &GameManager::installPathChanged, this, &SettingsPage::refreshInstallInfo);
    // Needs both the path field and the free space label, so it comes after the whole column is
    // built. Later calls arrive through the connection above, after browsing and after a reset.
    refreshInstallInfo();
}

SettingsPage::~SettingsPage() = default;

QString SettingsPage::startWithSystemLabel()
{
#ifdef Q_OS_WIN
    return tr("Start with Windows");
#else
    return tr("Start with the session");
#endif
}

QString SettingsPage::startWithSystemDescription(bool trayAvailable, bool minimizeToTray)
{
#ifdef Q_OS_WIN
    // The tray is tested together with the setting because the setting may still be on where no
    // tray exists. With trayAvailable false and minimizeToTray true, both tests fail and the last
    // text says that the window opens.
    if (trayAvailable && minimizeToTray)
        return tr("Launch automatically when you sign in, minimised to the system tray.");
    if (trayAvailable) {
        return tr("Launch automatically when you sign in; the launcher window opens. Turn on "
                  "\"Minimise to the system tray\" to start in the system tray instead.");
    }
    return tr("Launch automatically when you sign in; the launcher window opens, as this desktop "
              "has no system tray.");
#else
    if (trayAvailable && minimizeToTray)
        return tr("Launch automatically when you sign in, minimised to the notification area.");
    if (trayAvailable) {
        return tr("Launch automatically when you sign in; the launcher window opens. Turn on "
                  "\"Minimise to the system tray\" to start in the notification area instead.");
    }
    return tr("Launch automatically when you sign in; the launcher window opens, as this desktop "
              "has no notification area.");
#endif
}

QString SettingsPage::startWithSystemFailureMessage()
{
#ifdef Q_OS_WIN
    return tr("Windows would not let the launcher update its startup entry.");
#else
    return tr("The system would not let the launcher update its startup entry.");
#endif
}

QString SettingsPage::startWithSystemFailureDetail()
{
#ifdef Q_OS_WIN
    // Names the place of the entry as technical detail, so it is not passed through tr(); the
    // message above it is translated.
    return QStringLiteral(
        "Registry: HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\OrvelLauncher");
#else
    return QStringLiteral("Desktop entry: %1").arg(AutostartEntry::desktopEntryPath());
#endif
}

QLabel *SettingsPage::addSectionHeader(QVBoxLayout *layout, const QString &text)
{
    // The first header follows the page heading's own spacing and adds none. Each later one finds
    // a count above zero and puts 28 pixels between itself and the section before.
    if (m_sections++ > 0)
        layout->addSpacing(28);
    QLabel *header = plainLabel(text, theme::font(theme::Type::SectionHeader), theme::color::accent, m_column);
    theme::setTextColour(header, theme::color::accent, QStringLiteral("padding-bottom: 6px;"));
    // A label with box properties in its style sheet would indent its text
    // by half an "x" and stand out of the column.
    header->setIndent(0);
    layout->addWidget(header);
    return header;
}

// Appends at the very end of the layout. setTrayAvailable relies on this to find the row it has
// just made. The row re-parents the control, and m_column owns the row.
SettingRow *SettingsPage::addRow(QVBoxLayout *layout, const QString &label,
                                 const QString &description, QWidget *control)
{
    auto *row = new SettingRow(label, description, m_column);
    row->setControl(control);
    layout->addWidget(row);
    return row;
}

// Ties a box to one boolean key. With a config it starts at the stored value and saves each
// change; without one it starts at defaultValue and its changes are not stored. Either way it is
// recorded in m_toggles with its default, which is how refreshControls can restore it later.
QCheckBox *SettingsPage::addToggleRow(QVBoxLayout *layout, const QString &label,
                                      const QString &description, const QString &key,
                                      bool defaultValue)
{
    auto *box = new QCheckBox(m_column);
    box->setCursor(Qt::PointingHandCursor);
    if (m_config)
        box->setChecked(m_config->boolValue(key, defaultValue));
    else
        box->setChecked(defaultValue);
    // Connected only when there is a config, so the handler uses m_config without a test of its
    // own. The key is captured by value because the reference parameter is gone when the signal
    // fires.
    if (m_config) {
        connect(box, &QCheckBox::toggled, this,
                [this, key](bool on) { m_config->setValue(key, on); });
    }
    addRow(layout, label, description, box);
    m_toggles.append(Toggle{key, defaultValue, box});
    return box;
}

QList<SettingRow *> SettingsPage::rows() const
{
    // In the order shown, which for a row added later is not the order made.
    QList<SettingRow *> rows;
    QLayout *column = m_column->layout();
    for (int i = 0; i < column->count(); ++i) {
        // Spacers have no widget and headers are not SettingRows; the cast yields null for both,
        // and they are skipped.
        if (auto *row = qobject_cast<SettingRow *>(column->itemAt(i)->widget()))
            rows << row;
    }
    return rows;
}

void SettingsPage::setTrayAvailable(bool available)
{
    // Repeated calls add the row once, and a tray that goes away does not remove it.
    if (!available || m_trayRow)
        return;
    // The static_cast holds because the constructor installs a QVBoxLayout on m_column; a
    // different layout type there would break it.
    auto *column = static_cast<QVBoxLayout *>(m_column->layout());
    QCheckBox *toTray =
        addToggleRow(column, tr("Minimise to the system tray"),
                     tr("Minimising, and starting the game, hide the launcher to the "
                        "tray instead of the taskbar. Closing the window still quits."),
                     QStringLiteral("launcher.minimizeToTray"), false);
    // addToggleRow returns the box, so its row is picked up as the last item of the column.
    m_trayRow = qobject_cast<SettingRow *>(column->itemAt(column->count() - 1)->widget());
    // With the startup row present the stored index is 6. During construction the new row is item
    // 6 of 7, already last, and 6 < 6 is false. Added later, it lands after the closing stretch
    // and has to move up. removeWidget takes it out of the layout without deleting it, so it can
    // be inserted again.
    if (m_trayRowIndex < column->count() - 1) {
        column->removeWidget(m_trayRow);
        column->insertWidget(m_trayRowIndex, m_trayRow);
    }
    // What an autostart does depends on the tray row: say it again with it.
    if (m_startWithSystemRow) {
        const auto describe = [this](bool on) {
            m_startWithSystemRow->setDescription(startWithSystemDescription(true, on));
        };
        // Called once by hand as well, since the startup row may have been described while no tray
        // was there. The tray argument is fixed to true because this code runs only once a tray
        // exists.
        connect(toTray, &QCheckBox::toggled, this, describe);
        describe(toTray->isChecked());
    }
}

// Matches the exact label as shown, so the argument has to be the translated text. The first match
// in display order wins, and the result is null when there is none.
SettingRow *SettingsPage::row(const QString &label) const
{
    for (SettingRow *candidate : rows()) {
        if (candidate->label() == label)
            return candidate;
    }
    return nullptr;
}

void SettingsPage::setStartWithSystem(bool enabled)
{
    // The system entry is changed first and the flag stored only if that worked, so a refused
    // change leaves the config as it was.
    if (autostart::setEnabled(enabled)) {
        if (m_config)
            m_config->setValue(QStringLiteral("launcher.startWithWindows"), enabled);
        return;
    }
    {
        // Without the blocker, setting the box back would emit toggled and enter this function
        // again, trying the opposite change. The box is set from the entry itself, not by
        // inverting enabled, so it shows the state that really holds. Its own scope ends the
        // blocking before the dialog opens.
        const QSignalBlocker blocker(m_startWithSystem);
        m_startWithSystem->setChecked(autostart::isEnabled());
    }
    ModalDialog::showError(this, tr("Could not change startup setting"),
                           startWithSystemFailureMessage(), startWithSystemFailureDetail());
}

void SettingsPage::browseInstallFolder()
{
    if (!m_game)
        return;
    QString start = m_game->installPath();
    // With no folder chosen yet, the dialog starts in the directory where games go by default.
    if (start.isEmpty())
        start = paths::defaultGamesDirectory();
    // Opened, not run: the page's caller goes on while the player chooses.
    auto *dialog = new QFileDialog(this, tr("Choose where to install %1").arg(m_gameTitle),
                                   start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed. The
    // choice arrives later in the fileSelected handler; cancelling emits no such signal and
    // changes nothing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &chosen) {
        if (chosen.isEmpty() || !m_game)
            return;
        m_game->setInstallPath(chosen);
        // Refreshed here as well as through installPathChanged. The function only reads state and
        // sets labels, so a second run gives the same result.
        refreshInstallInfo();
    });
    dialog->open();
}

void SettingsPage::refreshInstallInfo()
{
    // With no folder chosen the game goes to the default one, and that is
    // the folder shown, marked as the default.
    const QString chosen = m_game ? m_game->installPath() : QString();
    const QString path = chosen.isEmpty() ? GameManager::defaultInstallPath() : chosen;
    const QString shown = QDir::toNativeSeparators(path);
    // Only the text shown carries the "(default)" mark; path stays plain, as the volume lookup
    // below uses it.
    m_installFolder->setFullText(chosen.isEmpty() ? tr("%1 (default)").arg(shown)
                                                  : shown);
    if (path.isEmpty()) {
        m_freeSpace->setText(tr("Choose a folder to see how much space is available."));
        return;
    }

    // A folder that does not exist yet will be made on the volume of its
    // nearest existing ancestor.
    QFileInfo existing(QDir::cleanPath(QDir(path).absolutePath()));
    // Climbs one folder at a time. If only /data exists, /data/games/orvel goes to /data/games and
    // then to /data, where the loop ends. A root is its own parent, so the comparison stops the
    // climb there even when the root itself does not exist, as with a missing drive.
    while (!existing.exists()) {
        const QString parent = existing.absolutePath();
        if (parent == existing.absoluteFilePath())
            break;
        existing = QFileInfo(parent);
    }

    const QStorageInfo volume(existing.absoluteFilePath());
    // No usable volume was found, so the label is emptied rather than left with the figures of an
    // earlier folder.
    if (!volume.isValid()) {
        m_freeSpace->clear();
        return;
    }
    const QString available = format::bytes(volume.bytesAvailable());
    const QString root = QDir::toNativeSeparators(volume.rootPath());
    // An estimated size of zero means there is nothing to compare with, so the second half of the
    // line is dropped. The values go in through one arg() call, which keeps a percent sign in a
    // path from being taken as a placeholder.
    m_freeSpace->setText(m_estimatedInstallSize > 0
                             ? tr("%1 free on %2  ·  %3 needed for a full install")
                                   .arg(available, root, format::bytes(m_estimatedInstallSize))
                             : tr("%1 free on %2").arg(available, root));
}

void SettingsPage::openLogFolder()
{
    const QString folder = paths::logsDirectory();
    // The folder is requested before earlier logs are moved into it and before it is opened, as
    // both need it to be there.
    paths::ensureDirectory(folder);
    // Earlier builds wrote elsewhere; their logs join these the first time.
    const int adopted = logging::adoptEarlierLogs(paths::earlierLogsDirectory(), folder);
    if (adopted > 0)
        qCInfo(lcUi) << "Moved" << adopted << "log files from" << paths::earlierLogsDirectory();
    qCInfo(lcUi) << "Opening log folder" << folder;
    // True means that the request was handed over, not that a window appeared. On false the player
    // gets the path as text, to reach the folder by hand.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return;
    qCWarning(lcUi) << "No file manager opened the log folder";
    ModalDialog::showError(this, logFolderUnopenedTitle(), logFolderUnopenedMessage(folder),
                           QString());
}

QString SettingsPage::logFolderUnopenedTitle()
{
    return tr("Could not open the log folder");
}

QString SettingsPage::logFolderUnopenedMessage(const QString &folder)
{
    return tr("No file manager is available to show it. The launcher's log files "
              "are in this folder:\n\n%1")
        .arg(QDir::toNativeSeparators(folder));
}

void SettingsPage::resetSettings()
{
    // Nothing is reset until the callback runs with confirmed true; declining leaves config and
    // page untouched.
    ModalDialog::confirm(
        this, tr("Reset launcher settings"),
        tr("Every launcher setting will return to its default, including your chosen "
           "installation folder.\n\nInstalled game files are not affected."),
        tr("Reset settings"), [this](bool confirmed) {
            if (!confirmed)
                return;
            // Comes first because the refresh calls below read values back. Run after them, it
            // would leave the page showing the old settings.
            if (m_config)
                m_config->resetToDefaults();
            m_launchArguments->clear();
            refreshInstallInfo();
            // Covers the switches, the startup box and the branch. The speed limit is absent there
            // because it follows the config's reset signal.
            refreshControls();
            qCInfo(lcUi) << "Launcher settings reset from the settings page";
        });
}

void SettingsPage::refreshControls()
{
    // The switches follow their boxes, so the animation switch returns to
    // its default with its row.
    for (const Toggle &toggle : std::as_const(m_toggles)) {
        const bool value = m_config ? m_config->boolValue(toggle.key, toggle.defaultValue)
                                    : toggle.defaultValue;
        // Signals are left on deliberately for these boxes: a changed box runs its usual handlers.
        // If the tray box goes from on to off, false is stored and the startup row's description
        // is rewritten too. A box already at the value emits nothing.
        toggle.box->setChecked(value);
    }
    // The startup entry is not a stored setting: its row shows what is there.
    if (m_startWithSystem) {
        // Here signals are blocked, because toggled would reach setStartWithSystem and turn a mere
        // display update into a request to change the entry.
        const QSignalBlocker blocker(m_startWithSystem);
        m_startWithSystem->setChecked(autostart::isEnabled());
    }
    // The branch is read from the game manager, as in the constructor, and not from a config key.
    if (m_game)
        m_channelSelector->setChannelId(m_game->currentChannel());
}

} // namespace orvel
