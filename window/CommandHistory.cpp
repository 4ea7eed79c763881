#include "window/CommandHistory.h"

void TCommandHistory::Add(const QString& command)
{
    EndWalk();
    if (command.isEmpty() || (!commands_.isEmpty() && commands_.back() == command))
        return;
    commands_.append(command);
    while (commands_.size() > MaxCommands)
        commands_.removeFirst();
}

bool TCommandHistory::Older(const QString& current, QString& command)
{
    if (position_ < 0) {
        if (commands_.isEmpty())
            return false;
        draft_ = current;
        position_ = static_cast<int>(commands_.size());
    }
    if (position_ == 0)
        return false;
    --position_;
    command = commands_.at(position_);
    return true;
}

bool TCommandHistory::Newer(QString& command)
{
    if (position_ < 0)
        return false;
    ++position_;
    if (position_ >= commands_.size()) {
        command = draft_;
        EndWalk();
        return true;
    }
    command = commands_.at(position_);
    return true;
}

void TCommandHistory::EndWalk()
{
    position_ = -1;
    draft_.clear();
}
