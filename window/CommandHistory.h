#pragma once

#include <QString>
#include <QStringList>

// The commands a player has sent, newest last, for walking back with Up and
// forward with Down in the command box. Kept in memory only.
class TCommandHistory {
public:
    static constexpr int MaxCommands = 100;

    // Keeps a sent command (not an empty one, and not the newest again) and
    // ends any walk; the oldest goes beyond MaxCommands.
    void Add(const QString& command);

    // Up: the command before the one shown. The first step back remembers
    // current (the text being typed) so that Down can bring it back. False
    // when there is nothing older.
    bool Older(const QString& current, QString& command);
    // Down: the command after the one shown, and past the newest the text
    // that was being typed. False when no walk is under way.
    bool Newer(QString& command);

    // Ends a walk (the box was emptied or a command sent).
    void EndWalk();

    int Count() const { return static_cast<int>(commands_.size()); }
    const QStringList& Commands() const { return commands_; }

private:
    QStringList commands_;
    int position_ = -1;  // index of the command shown, -1 while not walking
    QString draft_;
};
