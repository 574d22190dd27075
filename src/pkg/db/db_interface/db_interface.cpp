#include "pkg/db/db_interface/db_interface.h"
