#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

// Files replaced whole: written beside the target and renamed over it, so nobody ever sees half
// a file, and a program still running from the old one keeps it (writing into a running
// executable fails with "Text file busy").
namespace SafeWrite {

enum class Durability {
    Rewritten, // written anew on every use: one torn by a power loss is simply written again
    Kept,      // must survive a crash: on disk before it replaces the old one
};

bool write(const QString &path, const QByteArray &bytes, Durability durability, QString *error,
           QFile::Permissions extra = {});
// Rewritten durability: a copy is checked before it is trusted again.
bool copy(const QString &from, const QString &to, QString *error, QFile::Permissions extra = {});

}
