/*
 * Keeps the sent commands and walks them with one position that runs over two lists laid end to
 * end, the earlier runs' before this run's. Older lowers the position and Newer raises it, while
 * the unsent text waits in draft_. Add and SetEarlier end the walk before they touch a list, since
 * the position would otherwise come to mean another command.
 */
#include "window/CommandHistory.h"

#include <QRegularExpression>

namespace {

// The login word, a name and at least one more word; spaces before are
// allowed, as the games allow them.
const QRegularExpression& PasswordLine()
{
    // The third word need only begin: "co Ann x" matches, "connect guest" does not.
    static const QRegularExpression line(QStringLiteral("^\\s*(co|conn|connect|create)\\s+\\S+\\s+\\S"),
                                         QRegularExpression::CaseInsensitiveOption);
    return line;
}

}  // namespace

bool TCommandHistory::CarriesPassword(const QString& command)
{
    return PasswordLine().match(command).hasMatch();
}

QString TCommandHistory::Masked(const QString& command)
{
    // The last word is the password; the trailing blanks stay what they were.
    int end = static_cast<int>(command.size());
    while (end > 0 && command.at(end - 1).isSpace())
        --end;
    int start = end;
    while (start > 0 && !command.at(start - 1).isSpace())
        --start;
    // For "connect Ann xy " end is 14 and start 12, which gives "connect Ann ******** ".
    return command.left(start) + QStringLiteral("********") + command.mid(end);
}

void TCommandHistory::Add(const QString& command)
{
    EndWalk();
    // Only the newest command is compared, in its typed form, so sending A, B, A keeps all three.
    if (command.isEmpty() || (!commands_.empty() && commands_.back().Typed == command))
        return;
    commands_.push_back({command, CarriesPassword(command) ? Masked(command) : command});
    while (commands_.size() > static_cast<std::size_t>(MaxCommands))
        commands_.erase(commands_.begin());
}

void TCommandHistory::SetEarlier(const QStringList& commands)
{
    EndWalk();
    earlier_ = commands;
}

const QString& TCommandHistory::ShownAt(int position) const
{
    const int earlier = static_cast<int>(earlier_.size());
    // With three earlier commands, position 4 is commands_[1]. Earlier commands are shown just as
    // SetEarlier got them.
    return position < earlier ? earlier_.at(position) : commands_.at(position - earlier).Shown;
}

bool TCommandHistory::Older(const QString& current, QString& command)
{
    if (position_ < 0) {
        if (Total() == 0)
            return false;
        draft_ = current;
        // One past the newest, so the decrement below lands on the newest command.
        position_ = Total();
    }
    if (position_ == 0)
        return false;
    --position_;
    command = ShownAt(position_);
    return true;
}

bool TCommandHistory::Newer(QString& command)
{
    if (position_ < 0)
        return false;
    ++position_;
    if (position_ >= Total()) {
        // The draft must be copied out before EndWalk clears it.
        command = draft_;
        EndWalk();
        return true;
    }
    command = ShownAt(position_);
    return true;
}

QString TCommandHistory::Recalled(const QString& boxText) const
{
    const int earlier = static_cast<int>(earlier_.size());
    // The first test also covers no walk, as -1 is below any list size. Call this before Add or
    // EndWalk, which forget the position.
    if (position_ < earlier || position_ >= Total())
        return boxText;
    const TCommand& recalled = commands_.at(position_ - earlier);
    return boxText == recalled.Shown ? recalled.Typed : boxText;
}

void TCommandHistory::EndWalk()
{
    position_ = -1;
    draft_.clear();
}

QStringList TCommandHistory::Commands() const
{
    QStringList typed;
    for (const TCommand& command : commands_)
        typed.append(command.Typed);
    return typed;
}
