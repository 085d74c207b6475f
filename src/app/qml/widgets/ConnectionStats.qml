import QtQuick

// Where the location selector stands while not connected; empty while connected.
Column {
}
