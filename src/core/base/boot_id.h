#pragma once
#include <QString>

// This boot of the machine ("/proc/sys/kernel/random/boot_id"; empty where there is none): what
// is tied to it (a redirect table, a staged core's check) does not outlive a reboot.
namespace BootId {
QString current();
}
