/*
 * Keeps the font rows as compile-time constants and hands them out by reference, so callers share
 * one table.
 */
#include "runtime/utility/psp_font_table.h"

namespace kt2rt::utility {
namespace {

constexpr std::array<PspFontEntry, kPspFontCount> kPspFonts = {{
    {"jpn0.pgf", "FTT-NewRodin Pro DB", 1, 103, 1, 1, 648, 1581700, 145844, 0},
    {"ltn0.pgf", "FTT-NewRodin Pro Latin", 1, 1, 2, 1, 648, 69108, 16680, 0},
    {"ltn1.pgf", "FTT-Matisse Pro Latin", 2, 1, 2, 1, 648, 65124, 16920, 0},
    {"ltn2.pgf", "FTT-NewRodin Pro Latin", 1, 2, 2, 1, 648, 72948, 16872, 0},
    {"ltn3.pgf", "FTT-Matisse Pro Latin", 2, 2, 2, 1, 648, 67700, 17112, 0},
    {"ltn4.pgf", "FTT-NewRodin Pro Latin", 1, 5, 2, 1, 648, 72828, 16648, 0},
    {"ltn5.pgf", "FTT-Matisse Pro Latin", 2, 5, 2, 1, 648, 68220, 16928, 0},
    {"ltn6.pgf", "FTT-NewRodin Pro Latin", 1, 6, 2, 1, 648, 77032, 16792, 0},
    {"ltn7.pgf", "FTT-Matisse Pro Latin", 2, 6, 2, 1, 648, 71144, 17160, 0},
    {"ltn8.pgf", "FTT-NewRodin Pro Latin", 1, 1, 2, 1, 448, 41000, 16192, 0},
    {"ltn9.pgf", "FTT-Matisse Pro Latin", 2, 1, 2, 1, 448, 40164, 16476, 0},
    {"ltn10.pgf", "FTT-NewRodin Pro Latin", 1, 2, 2, 1, 448, 42692, 16300, 0},
    {"ltn11.pgf", "FTT-Matisse Pro Latin", 2, 2, 2, 1, 448, 41488, 16656, 0},
    {"ltn12.pgf", "FTT-NewRodin Pro Latin", 1, 5, 2, 1, 448, 43136, 16176, 0},
    {"ltn13.pgf", "FTT-Matisse Pro Latin", 2, 5, 2, 1, 448, 41772, 16436, 0},
    {"ltn14.pgf", "FTT-NewRodin Pro Latin", 1, 6, 2, 1, 448, 45184, 16272, 0},
    {"ltn15.pgf", "FTT-Matisse Pro Latin", 2, 6, 2, 1, 448, 43044, 16704, 0},
    {"kr0.pgf", "AsiaNHH(512Johab)", 1, 1, 3, 3, 648, 394192, 51856, 0},
}};

} // namespace

// The reference stays valid for the whole run; the caller keeps its index below kPspFontCount.
const std::array<PspFontEntry, kPspFontCount>& pspFontTable() { return kPspFonts; }

} // namespace kt2rt::utility
