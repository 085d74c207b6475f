#pragma once
#include "base/failure.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

// Where the core runs from, and what a launch puts there: a copy of the core, its data file
// and the configuration, in a directory only this user can use.
namespace CoreStaging {

// The candidates in order: the user's runtime directory, then the user's cache (Unix); the
// per-user temporary directory elsewhere.
QStringList defaultDirs();
// The first candidate that is private (0700, ours, no symlink; made so when missing) and lets
// programs run from it (not mounted noexec). Empty when none; *passedOver says why the others
// were not taken.
QString chooseDir(const QStringList &candidates, QString *passedOver);
// Copies the core and its data file into dir (unless the copies there are still the same) and
// writes the configuration beside them. Run off the UI thread: the core is 15 MB.
std::optional<Failure> stage(const QString &coreAsset, const QString &geositeAsset, const QString &dir,
                             const QByteArray &config);

}
