#pragma once

// True exactly when the user's apps are set to the dark mode.
bool IsDarkAppTheme();
