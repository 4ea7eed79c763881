#pragma once

#include <cstdint>

// Colour and style of text: what the decoding produces and what the line
// store keeps per run of characters. No Qt here.

// A 24-bit RGB colour.
struct TColor {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;

    friend constexpr bool operator==(TColor a, TColor b)
    {
        return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
    }
    friend constexpr bool operator!=(TColor a, TColor b) { return !(a == b); }
};

// The eight text colours the escape sequences select.
inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clRed{255, 0, 0};
inline constexpr TColor clGreen{0, 128, 0};
inline constexpr TColor clYellow{255, 255, 0};
inline constexpr TColor clBlue{0, 0, 255};
inline constexpr TColor clPurple{128, 0, 128};
inline constexpr TColor clAqua{0, 255, 255};
inline constexpr TColor clWhite{255, 255, 255};

// A font style: a set over fsBold, fsItalic and fsUnderline (0 is plain).
using TFontStyles = std::uint8_t;
inline constexpr TFontStyles fsBold = 1;
inline constexpr TFontStyles fsItalic = 2;
inline constexpr TFontStyles fsUnderline = 4;

// Colour and style of a character, and the view's current colour and style.
struct TTextAttributes {
    TColor Color = clWhite;
    TFontStyles Style = 0;

    friend constexpr bool operator==(TTextAttributes a, TTextAttributes b)
    {
        return a.Color == b.Color && a.Style == b.Style;
    }
    friend constexpr bool operator!=(TTextAttributes a, TTextAttributes b) { return !(a == b); }
};
