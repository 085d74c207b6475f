#pragma once
#include <QString>

// Why a step of the connection path did not happen: what the user is told (Chinese) and what
// the log says (English). One type from the configuration check to the core's exit.
struct Failure
{
    QString notice;
    QString detail;
};
