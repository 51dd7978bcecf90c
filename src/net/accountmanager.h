#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace orvel {

class ApiClient;

// The player's account as a signed-in session would describe it.
struct AccountProfile
{
    QString accountId;
    QString displayName;
    QString email;
};

// The player's account session. No account service exists for this build, so
// the session stays Unavailable; the types and signals give the rest of the
// launcher one vocabulary for account state. Owned by the application object.
class AccountManager : public QObject
{
    Q_OBJECT

public:
    enum SessionState {
        Unavailable = 0,
        SignedOut = 1,
        SigningIn = 2,
        SignedIn = 3,
        Expired = 4,
    };
    Q_ENUM(SessionState)

    explicit AccountManager(ApiClient *api, QObject *parent = nullptr);

    void start();

    SessionState state() const { return m_state; }
    AccountProfile profile() const { return m_profile; }

signals:
    void sessionStateChanged(orvel::AccountManager::SessionState state);
    void profileChanged(const orvel::AccountProfile &profile);
    void signInFailed(const QString &message, const QString &detail);

private:
    ApiClient *m_api = nullptr; // not owned; kept for a future account service
    AccountProfile m_profile;
    SessionState m_state = Unavailable;
};

} // namespace orvel

Q_DECLARE_METATYPE(orvel::AccountProfile)
