// atan, log2 and pow rounded to the nearest double, the same bits on every platform.
//
// The C libraries disagree in the last bit of these functions (glibc's are rounded to
// nearest in all but rare cases; mingw-w64's go through the x87 unit and round twice), so
// a figure built on them differs between a Linux and a Windows build. These evaluate each
// function in double-double arithmetic (about 104 bits) with IEEE additions and
// multiplications only, and round once at the end: the result is the correctly rounded
// value unless the exact one lies within some 2^-95 of a halfway point, which no argument
// the designer meets comes near. Where glibc rounds correctly they give its bits.
//
// Internal to the host library: the tuning fit's reported error in cents stands on them.
#pragma once

namespace wahkern::rounded {

double atan(double x);

// log2(x) for x > 0; NaN, infinities, zero and negative x give what the C library gives.
double log2(double x);

// base^exponent for base > 0; a result beyond the normal range of doubles, or an
// argument out of that domain, gives what the C library gives.
double pow(double base, double exponent);

}  // namespace wahkern::rounded
