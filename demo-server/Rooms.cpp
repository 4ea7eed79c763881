/*
 * Holds the fixed map of six rooms and translates between directions and their words. Rooms refer
 * to one another by their position in the table, and a room's exits are indexed by the numeric
 * value of TDirection.
 */
#include "demo-server/Rooms.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace demoserver {

namespace {

// Plain integers, because a scoped enum does not convert by itself to the int pairs that Exits
// takes.
constexpr int N = static_cast<int>(TDirection::dirNorth);
constexpr int S = static_cast<int>(TDirection::dirSouth);
constexpr int E = static_cast<int>(TDirection::dirEast);
constexpr int W = static_cast<int>(TDirection::dirWest);

// Directions not listed stay kNoRoom, so a table entry names only its open ways: {{S, 0}} gives
// -1, 0, -1, -1.
std::array<int, 4> Exits(std::initializer_list<std::pair<int, int>> exits)
{
    std::array<int, 4> result{kNoRoom, kNoRoom, kNoRoom, kNoRoom};
    for (const auto& [direction, room] : exits)
        result[static_cast<std::size_t>(direction)] = room;
    return result;
}

// The order is part of the data: moving a room means renumbering the exits that lead to it, and
// kStart if it is the first. Every way has its way back, such as east from 0 to 2 and west from 2
// to 0.
const std::array<TRoom, 6>& Map()
{
    static const std::array<TRoom, 6> rooms{{
        {"Town Square",
         "The cobbled heart of Vorn. A dry fountain stands in the middle, its basin\r\n"
         "full of fallen leaves, and lanterns creak on their iron posts.",
         Exits({{N, 1}, {E, 2}, {S, 4}, {W, 5}})},
        {"Old Library",
         "Shelves climb into the dark under a vaulted roof. Dust hangs in the light\r\n"
         "of a single tall window, and somewhere a page turns by itself.",
         Exits({{S, 0}})},
        {"Harbour",
         "Fishing boats knock against the stone quay. Gulls quarrel over a net of\r\n"
         "silver fish, and a long pier runs east into the grey sea.",
         Exits({{W, 0}, {E, 3}})},
        {"Lighthouse",
         "A white tower at the end of the pier. Its great lamp turns slowly above\r\n"
         "you, sweeping the waves with gold.",
         Exits({{W, 2}})},
        {"Market",
         "Stalls of bright cloth, spice and copper pots crowd the street. A baker\r\n"
         "calls out the price of warm bread.",
         Exits({{N, 0}})},
        {"West Gate",
         "Two stone towers guard the road that leaves the town. The gate is shut\r\n"
         "for the night, and a sleepy guard leans on his spear.",
         Exits({{E, 0}})},
    }};
    return rooms;
}

}  // namespace

int TRooms::Count()
{
    return static_cast<int>(Map().size());
}

// An index outside the map throws std::out_of_range. That includes kNoRoom, which becomes a huge
// unsigned number in the cast.
const TRoom& TRooms::At(int index)
{
    return Map().at(static_cast<std::size_t>(index));
}

std::string_view TRooms::Name(TDirection direction)
{
    switch (direction) {
    case TDirection::dirNorth: return "north";
    case TDirection::dirSouth: return "south";
    case TDirection::dirEast: return "east";
    case TDirection::dirWest: return "west";
    }
    return "nowhere";
}

TDirection TRooms::Opposite(TDirection direction)
{
    switch (direction) {
    case TDirection::dirNorth: return TDirection::dirSouth;
    case TDirection::dirSouth: return TDirection::dirNorth;
    case TDirection::dirEast: return TDirection::dirWest;
    case TDirection::dirWest: return TDirection::dirEast;
    }
    return direction;
}

std::optional<TDirection> TRooms::ParseDirection(std::string_view word)
{
    for (TDirection d : {TDirection::dirNorth, TDirection::dirSouth, TDirection::dirEast, TDirection::dirWest}) {
        const std::string_view name = Name(d);
        // One letter is enough because the four initials differ. The comparison is exact, so "N"
        // or an empty word matches nothing.
        if (word == name || word == name.substr(0, 1))
            return d;
    }
    return std::nullopt;
}

}  // namespace demoserver
