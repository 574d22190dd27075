// The helpers of this package are header templates; this unit gives the package its library.
#include "tools/utils/json_marshal.h"
#include "tools/utils/prefix_error.h"
#include "tools/utils/slices.h"
