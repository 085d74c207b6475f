#pragma once
#include <QString>
#include <optional>

// Stored keys. All values are texts; "userToken" lives in the OS credential store, the others in
// the preference store.
inline constexpr char kUserTokenKey[] = "userToken";
inline constexpr char kUsernameKey[] = "username";
inline constexpr char kDefLineKey[] = "defLine";
inline constexpr char kDefLineIdKey[] = "defLineId";
inline constexpr char kDefRegionKey[] = "defRegion";

// What the client keeps between runs for its user.
namespace Preferences {
// Writes take effect for every read that starts afterwards, even when nobody waits.
void write(const QString &key, const QString &value);
// nullopt when absent.
std::optional<QString> read(const QString &key);
}
