#pragma once
#include <QString>
#include <QUrl>
#include <functional>

// Opens addresses with the system's default handler. Only http and https addresses are handed
// on: a service-supplied file: or custom-scheme URL must not start a local program.
namespace UrlLauncher {
using Opener = std::function<bool(const QUrl &)>;
// The app installs QDesktopServices; tests install a recorder. Returns the previous opener.
Opener setOpener(Opener opener);
bool isWebAddress(const QUrl &url);
// Returns whether the address was handed to the system and it took it.
bool open(const QString &address);
enum class Outcome { Opened, NotWebAddress, NotOpened };
// As open(); where the system cannot open a web address (no browser), says so in a dialog that
// offers the address to copy.
Outcome openOrOffer(const QString &address);
}
