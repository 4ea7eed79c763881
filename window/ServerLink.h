#pragma once

#include <QStringList>

class TfrmTelnetDemo;

// A telnet:// or telnets:// link given on the command line (a link in a MUD
// listing opens the client this way): the server box takes the link, the port
// box its port (23 or 992 when it names none), and Connect is clicked, as a
// player would. An unreadable link stays in the server box and its error is
// shown. Returns false when the arguments name no link.
bool OpenServerLink(TfrmTelnetDemo& form, const QStringList& arguments);
