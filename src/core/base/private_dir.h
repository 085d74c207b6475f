#pragma once
#include <QStringList>
#include <functional>

// A directory only this user can enter. What we run from it, or listen on in it, cannot then be
// planted, swapped or blocked by another local user.
namespace PrivateDir {

// Makes dir with mode 0700 when it is missing (its parents as needed), then check()s it.
bool make(const QString &dir, QString *error);
// Whether dir is a directory (not a symbolic link to one), owned by this user, with no access
// for group or others. When not, *error tells why, naming dir.
bool check(const QString &dir, QString *error);
// The first candidate that make() accepts and fits (which answers why not, or nothing); empty
// when none. *passedOver tells why each one before it, or every one, was not taken.
QString first(const QStringList &candidates, QString *passedOver,
              const std::function<QString(const QString &dir)> &fits = {});

}
