#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace orvel {

class GameManager;
class PrimaryButton;
class ProgressTrack;
class StatusBadge;
struct DownloadProgress;
enum class GameState;
enum class ServiceStatus;

// The strip at the bottom of the main window: service status, what the
// launcher is doing, release information or live progress, "Cancel" and
// the primary button. It mirrors the game manager's signals and acts only
// through its public operations.
class ActionBar : public QWidget
{
    Q_OBJECT

public:
    ActionBar(GameManager *game, QWidget *parent);
    ~ActionBar() override;

    void setServiceStatus(ServiceStatus status, const QString &detail);

    // The full texts of the two lines; the labels elide them to fit.
    QString statusText() const { return m_statusText; }
    QString informationText() const { return m_informationText; }

    StatusBadge *statusBadge() const { return m_badge; }
    PrimaryButton *primaryButton() const { return m_primary; }
    ProgressTrack *progressTrack() const { return m_track; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The primary button's label in a state; "PLAY" outside the enum.
    static QString primaryLabel(GameState state);
    // "%1%" of a fraction, rounded half away from zero.
    static QString percentText(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onStateChanged(GameState state, const QString &detail);
    void onDownloadProgress(const DownloadProgress &progress);
    void onVerificationProgress(double fraction, const QString &currentFile);
    void refreshInformation();
    void setStatusText(const QString &text);
    void setInformationText(const QString &text);
    void elide(QLabel *label, const QString &text);

    GameManager *m_game = nullptr; // not owned
    StatusBadge *m_badge = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_information = nullptr;
    ProgressTrack *m_track = nullptr;
    QPushButton *m_cancel = nullptr;
    PrimaryButton *m_primary = nullptr;
    QString m_statusText;
    QString m_informationText;
};

} // namespace orvel
