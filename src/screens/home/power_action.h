#pragma once

class Connection;

// What the power button does, wherever it is pressed (the home screen, the tray): cancels a
// configuration request, disconnects, or connects the remembered line with the chosen mode.
// Nothing while a disconnect or a failure is being cleaned up.
namespace PowerAction {
void press(Connection &connection);
// Connects the remembered line; without one, the notice to choose a line first.
void connectRemembered(Connection &connection);
}
