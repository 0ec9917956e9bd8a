// The board's wall clock.
//
// The call server sets the board's date; the hosted board keeps that
// setting as an offset from the host clock (the host clock is never set).
// Board code asks this clock for the time of day instead of time().
#pragma once

#include <ctime>

// Sets the board clock to `t` (seconds since the epoch). Returns 0.
int plat_clock_set(time_t t);

// The board's time of day, in seconds since the epoch.
time_t plat_clock_now();

// The board's time of day with microseconds.
void plat_clock_now_tv(struct timeval* tv);

// Offset of the board clock from the host clock, in seconds.
long long plat_clock_offset();
