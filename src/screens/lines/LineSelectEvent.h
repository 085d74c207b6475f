#pragma once
#include "shared/global_config.h"

// The default line has just changed; listeners read the new one from the preference store.
class LineSelectEvent : public Event
{
};
