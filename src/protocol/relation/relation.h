// Friend and blacklist records of the messaging service (schema relation/relation.proto) and
// their rules.
#pragma once

#include "protocol/relation/relation.pb.h"
#include "protocol/sdkws/sdkws.h"
#include "protocol/wrapperspb/wrapperspb.h"
