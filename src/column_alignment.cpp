#include "column_alignment.h"

// Left count field plus right label field is the same for every count, so the
// right-hand labels all end in one column.
static_assert(valueWidth(0) + kRightLabelField - labelShift(0) == 20);
static_assert(valueWidth(9999) + kRightLabelField - labelShift(9999) == 20);
static_assert(valueWidth(65535) + kRightLabelField - labelShift(65535) == 20);
