#pragma once
// Keeping the windows inside the screen's available area: at a large scale
// factor (or on a small screen) a window drawn for 96 dpi may be larger than
// the screen, and then no part of it may be out of reach.

class QWidget;

namespace screen_fit {

// Moves a top-level window into the available area of its screen: centred when
// `centre` (else where it is, pulled in from the edges), and at the area's
// top-left corner along a side where it is larger than the area.
void KeepOnScreen(QWidget* window, bool centre);

// A window of fixed size larger than the available area gets its controls in
// a scroll area as large as the area allows; nothing changes where it fits.
// Call once, after the controls are made. True when it scrolls now.
bool ScrollWhenTooLarge(QWidget* window);

} // namespace screen_fit
