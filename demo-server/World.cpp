/*
 * Keeps plain pointers to the logged-in sessions and owns none of them, so a session has to leave
 * before it is destroyed.
 */
#include "demo-server/World.h"

#include <algorithm>

#include "demo-server/Session.h"

namespace demoserver {

void TWorld::Enter(TSession& session)
{
    if (std::find(players_.begin(), players_.end(), &session) == players_.end())
        players_.push_back(&session);
}

void TWorld::Leave(TSession& session)
{
    players_.erase(std::remove(players_.begin(), players_.end(), &session), players_.end());
}

bool TWorld::NameInUse(std::string_view name) const
{
    return std::any_of(players_.begin(), players_.end(),
                       [name](const TSession* s) { return s->Name() == name; });
}

void TWorld::Tell(int room, const TSession* except, std::string_view line)
{
    // Leave erases from players_, which would invalidate iterators in use here, so the loop runs
    // over the copy.
    for (TSession* s : Players()) {
        if (s != except && s->Room() == room)
            s->Notify(line);
    }
}

}  // namespace demoserver
