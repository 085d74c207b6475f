/*
 * Drops the stored token before announcing the expiry, so listeners already read an empty one.
 */
#include "session.h"
#include "service/token_store.h"

Session &Session::instance()
{
    static Session session;
    return session;
}

void Session::expire()
{
    TokenStore::instance().remove();
    emit expired();
}
