#pragma once

#include <QString>

// The supervision waits (link attempts, database checks, restart attempts) are
// scaled by the environment variable TALMO_SUPERVISION_SCALE, a positive
// decimal factor, so that tests need not wait out the real times. Unset,
// unreadable or not above 0 means 1: the real times.

// The factor of this process, read once.
double supervisionScale();

// ms times the factor of this process, rounded, never below 50 ms (a time
// already shorter than that stays as it is).
int scaledMs(int ms);

// The same rules with the text and the factor given, for tests.
double parseSupervisionScale(const QString &text);
int scaledMs(int ms, double scale);
