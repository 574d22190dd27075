// Group service records of the messaging service (schema group/group.proto) and their rules.
#pragma once

#include "protocol/group/group.pb.h"
#include "protocol/sdkws/sdkws.h"
#include "protocol/wrapperspb/wrapperspb.h"
