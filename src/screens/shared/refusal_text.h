#pragma once
#include "service/service_refusal.h"

#include <QString>

// What the user reads for a refused service call: the service's own words when it worded the
// refusal, the client's text for its own failures.
QString refusalText(const ServiceRefusal &refusal);
