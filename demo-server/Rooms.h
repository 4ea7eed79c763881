#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace demoserver {

enum class TDirection { dirNorth, dirSouth, dirEast, dirWest };

constexpr int kNoRoom = -1;

struct TRoom {
    std::string_view name;
    std::string_view description;  // lines joined by CR LF, without a final line end
    std::array<int, 4> exits;      // room index per TDirection, or kNoRoom
};

// The map of the demo realm.
class TRooms {
public:
    static constexpr int kStart = 0;

    static int Count();
    static const TRoom& At(int index);

    static std::string_view Name(TDirection direction);
    static TDirection Opposite(TDirection direction);
    // "north" or "n" and so on; nothing for any other word.
    static std::optional<TDirection> ParseDirection(std::string_view word);
};

}  // namespace demoserver
