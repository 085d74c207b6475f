/*
 * Hands out one navigator for the whole process, created on first use.
 */
#include "navigator.h"

Navigator &Navigator::instance()
{
    static Navigator navigator;
    return navigator;
}
