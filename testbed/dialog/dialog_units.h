// Dialog units to pixels, the way the Windows dialog manager converts them:
// the base units are the template font's average character width and its
// character height; a horizontal unit is a quarter of the width, a vertical
// unit an eighth of the height, rounded like MulDiv.
#pragma once

namespace presenter {

struct BaseUnits {
    int x = 6;  // average character width in pixels
    int y = 13; // character height in pixels
};

// a * b / c rounded to the nearest integer, halves away from zero.
constexpr int mulDiv(int a, int b, int c)
{
    long long p = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

// The average width from the extent of "A..Za..z" (52 letters), rounded as
// Windows rounds it: (extent / 26 + 1) / 2.
constexpr int averageCharWidth(int extentOf52Letters)
{
    return (extentOf52Letters / 26 + 1) / 2;
}

constexpr int duToPixelsX(int du, BaseUnits units) { return mulDiv(du, units.x, 4); }
constexpr int duToPixelsY(int du, BaseUnits units) { return mulDiv(du, units.y, 8); }

} // namespace presenter
