#pragma once

#include <string_view>
#include <vector>

class Session;

// The players who are logged in, for the messages one player's action sends
// to others. Sessions enter after login and leave when they quit or drop.
class World {
public:
    void Enter(Session& session);
    void Leave(Session& session);

    // A copy, in order of arrival: telling one player can make another leave.
    std::vector<Session*> Players() const { return players_; }
    bool NameInUse(std::string_view name) const;

    // Tells every player in the room except one (nullptr for nobody).
    void Tell(int room, const Session* except, std::string_view line);

private:
    std::vector<Session*> players_;
};
