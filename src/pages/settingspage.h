#pragma once

#include "pages/page.h"

#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace orvel {

class ChannelSelector;
class ConfigManager;
class GameManager;
class GameProfile;
class PathField;
class SettingRow;

// Everything the player can change about the launcher and the installed
// game, in one scrolling column of sections. Most rows write straight into
// the configuration; the others go through the orchestrator, the autostart
// entry or the animation switch.
class SettingsPage : public Page
{
    Q_OBJECT

public:
    SettingsPage(ConfigManager *config, GameManager *game, QWidget *parent = nullptr);
    // Takes the game's title and install size from profile instead of the
    // process-wide one.
    SettingsPage(ConfigManager *config, GameManager *game, const GameProfile &profile,
                 QWidget *parent = nullptr);
    ~SettingsPage() override;

    void refreshInstallInfo();
    void browseInstallFolder();
    void openLogFolder();
    void resetSettings();
    void setStartWithSystem(bool enabled);
    // Offers the tray row once the desktop has a tray; it stays once shown.
    void setTrayAvailable(bool available);

    QList<SettingRow *> rows() const;
    SettingRow *row(const QString &label) const;
    PathField *installFolderField() const { return m_installFolder; }
    QLabel *freeSpaceLabel() const { return m_freeSpace; }
    QLineEdit *launchArgumentsField() const { return m_launchArguments; }
    ChannelSelector *channelSelector() const { return m_channelSelector; }

    // The texts of the autostart row and its failure, for this platform.
    static QString startWithSystemLabel();
    // What a start with the session will do: wait in the tray only when there
    // is one and the tray setting is on; otherwise the window opens.
    static QString startWithSystemDescription(bool trayAvailable, bool minimizeToTray);
    static QString startWithSystemFailureMessage();
    static QString startWithSystemFailureDetail();
    // Shown when no file manager opens the log folder.
    static QString logFolderUnopenedTitle();
    static QString logFolderUnopenedMessage(const QString &folder);

private:
    struct Toggle
    {
        QString key;
        bool defaultValue = false;
        QCheckBox *box = nullptr;
    };

    QLabel *addSectionHeader(QVBoxLayout *layout, const QString &text);
    QCheckBox *addToggleRow(QVBoxLayout *layout, const QString &label,
                            const QString &description, const QString &key,
                            bool defaultValue);
    SettingRow *addRow(QVBoxLayout *layout, const QString &label, const QString &description,
                       QWidget *control);
    void refreshControls();

    ConfigManager *m_config = nullptr; // not owned
    GameManager *m_game = nullptr;     // not owned
    QString m_gameTitle;
    qint64 m_estimatedInstallSize = 0;

    QWidget *m_column = nullptr;
    QList<Toggle> m_toggles;
    QCheckBox *m_startWithSystem = nullptr;
    SettingRow *m_startWithSystemRow = nullptr;
    PathField *m_installFolder = nullptr;
    QLabel *m_freeSpace = nullptr;
    QLineEdit *m_launchArguments = nullptr;
    ChannelSelector *m_channelSelector = nullptr;
    SettingRow *m_trayRow = nullptr;
    int m_trayRowIndex = 0;
    int m_sections = 0;
};

} // namespace orvel
