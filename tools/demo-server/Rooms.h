#pragma once

#include <array>
#include <optional>
#include <string_view>

enum class Direction { dirNorth, dirSouth, dirEast, dirWest };

constexpr int kNoRoom = -1;

struct Room {
    std::string_view name;
    std::string_view description;  // lines joined by CR LF, without a final line end
    std::array<int, 4> exits;      // room index per Direction, or kNoRoom
};

// The map of the demo realm.
class Rooms {
public:
    static constexpr int kStart = 0;

    static int Count();
    static const Room& At(int index);

    static std::string_view Name(Direction direction);
    static Direction Opposite(Direction direction);
    // "north" or "n" and so on; nothing for any other word.
    static std::optional<Direction> ParseDirection(std::string_view word);
};
