/*
 * Keeps the list of players as plain pointers it does not own, and passes lines to those in a
 * given room.
 */
#include "World.h"

#include <algorithm>

#include "Session.h"

void World::Enter(Session& session)
{
    // Entering twice keeps one entry, so nobody is told the same line twice.
    if (std::find(players_.begin(), players_.end(), &session) == players_.end())
        players_.push_back(&session);
}

void World::Leave(Session& session)
{
    players_.erase(std::remove(players_.begin(), players_.end(), &session), players_.end());
}

bool World::NameInUse(std::string_view name) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [name](const Session* s) { return s->Name() == name; });
}

void World::Tell(int room, const Session* except, std::string_view line)
{
    for (Session* s : Players()) {
        if (s != except && s->Room() == room)
            s->Notify(line);
    }
}
