#pragma once
#include <QString>

// A directory only this user can enter. What we run from it, or listen on in it, cannot then be
// planted, swapped or blocked by another local user.
namespace PrivateDir {

// Makes dir with mode 0700 when it is missing (its parents as needed), then check()s it.
bool make(const QString &dir, QString *error);
// Whether dir is a directory (not a symbolic link to one), owned by this user, with no access
// for group or others. When not, *error tells why, naming dir.
bool check(const QString &dir, QString *error);

}
