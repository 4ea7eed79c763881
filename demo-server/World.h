#pragma once

#include <string_view>
#include <vector>

namespace demoserver {

class TSession;

// The players who are logged in, for the messages one player's action sends
// to others. Sessions enter after login and leave when they quit or drop.
class TWorld {
public:
    void Enter(TSession& session);
    void Leave(TSession& session);

    // A copy, in order of arrival: telling one player can make another leave.
    std::vector<TSession*> Players() const { return players_; }
    bool NameInUse(std::string_view name) const;

    // Tells every player in the room except one (nullptr for nobody).
    void Tell(int room, const TSession* except, std::string_view line);

private:
    std::vector<TSession*> players_;
};

}  // namespace demoserver
