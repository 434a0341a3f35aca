#pragma once
// Fixed sizes of the report page on screen, in CSS pixels. The page uses them
// in its style sheet and its charts, so a bar's place on a screenshot can be
// computed from its index alone.

namespace report::layout {

inline constexpr int kSheetWidth = 700; // fits an A4 page with 12 mm margins (703 px)
inline constexpr int kSheetPadX = 20;   // on screen only; print has the page margins
inline constexpr int kSheetPadY = 16;
inline constexpr int kHeaderHeight = 250; // the identity block, clipped to this height
inline constexpr int kHeadingHeight = 30; // a section heading, margins included

// The check bars of a test, one SVG right after the header and a heading.
inline constexpr int kChartTop = kSheetPadY + kHeaderHeight + kHeadingHeight;
inline constexpr int kAxisHeight = 20; // scale labels above the first row
inline constexpr int kRowHeight = 34;
inline constexpr int kBarHeight = 14;             // centred in its row
inline constexpr int kBarLeft = 250;              // the labels take the space before
inline constexpr int kBarCentre = kBarLeft + 210; // zero deviation; below it left, room for the figures
inline constexpr int kPxPerLimit = 68;            // 100 % of the limit, either way
inline constexpr double kShareCap = 2.2;          // bars longer than 220 % stop at the cap
inline constexpr int kPassMark = 10;              // a passed check without numeric limits
inline constexpr int kChartWidth = kSheetWidth;

// Page y of a check bar's middle; summary: the height of the block above the chart (SummaryHeight).
inline constexpr int BarCentreY(int index, int summary = 0)
{
    return kChartTop + summary + kAxisHeight + index * kRowHeight + kRowHeight / 2;
}
inline constexpr int BarStartX() // page x of the centre line, where every bar starts
{
    return kSheetPadX + kBarCentre;
}
// Page x just inside a bar: left of the centre for a reading below its nominal.
inline constexpr int BarSampleX(bool below, double from = 3)
{
    return BarStartX() + int(below ? -from : from);
}

} // namespace report::layout
