#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The commands a player has sent, newest last, for walking back with Up and
// forward with Down in the command box. This run's commands are kept in
// memory; the commands kept from earlier runs for the connected server
// (SetEarlier) come before them in the walk.
//
// A line that carries a password in the clear (CarriesPassword) is walked
// with its last word shown as asterisks (Masked). Sent again unedited, it
// goes out as it was typed (Recalled): the player asked for that line again,
// and asterisks would only be a wrong password.
class TCommandHistory {
public:
    static constexpr int MaxCommands = 100;

    // Keeps a sent command (not an empty one, and not the newest again) and
    // ends any walk; the oldest goes beyond MaxCommands.
    void Add(const QString& command);
    // The commands kept from earlier runs, oldest first, walked before this
    // run's; ends any walk.
    void SetEarlier(const QStringList& commands);

    // Up: the command before the one shown. The first step back remembers
    // current (the text being typed) so that Down can bring it back. False
    // when there is nothing older.
    bool Older(const QString& current, QString& command);
    // Down: the command after the one shown, and past the newest the text
    // that was being typed. False when no walk is under way.
    bool Newer(QString& command);

    // What sending boxText means: the line as typed when boxText is the
    // masked form of the recalled command, else boxText itself.
    QString Recalled(const QString& boxText) const;

    // Ends a walk (the box was emptied or a command sent).
    void EndWalk();

    // This run's commands, as typed.
    int Count() const { return static_cast<int>(commands_.size()); }
    QStringList Commands() const;

    // A MUSH, MUX or MOO login, "connect NAME PASSWORD" (also "co", "conn",
    // "create", in any case): these games never hide the password.
    static bool CarriesPassword(const QString& command);
    // The command with its last word as asterisks, whose number says
    // nothing of the password's length.
    static QString Masked(const QString& command);

private:
    struct TCommand {
        QString Typed;
        QString Shown;  // Typed, or Masked(Typed)
    };
    int Total() const { return static_cast<int>(earlier_.size() + commands_.size()); }
    const QString& ShownAt(int position) const;

    QStringList earlier_;
    std::vector<TCommand> commands_;
    int position_ = -1;  // index into earlier_ then commands_ of the command shown, -1 while not walking
    QString draft_;
};
