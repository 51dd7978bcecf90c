/*
 * Keeps the account session at Unavailable: the constructor registers the types its signals carry,
 * and start() logs that no account service is configured.
 */
#include "net/accountmanager.h"

#include "app/logging.h"

namespace orvel {

AccountManager::AccountManager(ApiClient *api, QObject *parent)
    : QObject(parent)
    , m_api(api)
{
    qRegisterMetaType<AccountProfile>();
    qRegisterMetaType<SessionState>();
}

void AccountManager::start()
{
    qCInfo(lcAccount()) << "No account service is configured for this build";
    if (m_state != Unavailable) {
        m_state = Unavailable;
        emit sessionStateChanged(m_state);
    }
}

} // namespace orvel
