// Common records of the messaging service (schema sdkws/sdkws.proto) and their rules.
#pragma once

#include "protocol/sdkws/sdkws.pb.h"
#include "protocol/wrapperspb/wrapperspb.h"
